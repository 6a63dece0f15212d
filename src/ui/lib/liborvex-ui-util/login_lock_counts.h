// login_lock_counts.h - the counter file as it stands: every user's count
// of consecutive failed logins, for the operator's tool.
//
// This is no part of the exported interface.  It is built, with the store's
// mechanism and codec, into the internal static library that the shared
// library is made from, and the tool links that library too: both read the
// counter file through the same code.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_COUNTS_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_COUNTS_H

#include <string>
#include <vector>

namespace orvex::store {

struct StoredCount {
    std::string user; // decoded from the line's key
    long count;       // as stored
};

// Reads /var/db/login-attempts under its lock (completing a cut-short
// rewrite first, as every open of a store file does) and puts its counts
// in `out`, in the file's order; only `user`'s when `user` is not null.
// Lines outside the format are left out, as a rewrite leaves them out.  A
// missing file holds no counts.  False with errno set when the file exists
// but cannot be read; `out` is then empty.
bool read_counts(const char *user, std::vector<StoredCount> &out);

} // namespace orvex::store

#endif
