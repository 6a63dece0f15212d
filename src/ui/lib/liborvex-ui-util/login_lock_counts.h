// login_lock_counts.h - the counts of failed logins as /var/db/login-attempts
// holds them, read under the file's lock: the operator's view of the
// counter.  No exported function hands the counts out, so the admin tool
// links this from the library's internal static library
// (orvex-ui-util-store), which the library itself is built from: the
// tool reads with the library's own locked open, line reader and codec.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_COUNTS_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_COUNTS_H

#include <optional>
#include <string>
#include <vector>

namespace orvex::store {

struct StoredCount {
    std::string user; // the name its key stands for: its first 127 bytes
    long count = 0;   // as stored
};

// The counter lines in file order.  Lines outside the format (no name
// field, or no count after it) are left out, as the counter's own update
// drops them.  Empty when there is no counter file; nullopt, with errno
// set, when it exists but cannot be opened or read.  Reads only; like every
// open of a store file it first completes a copy-back that a killed
// process left half done.
std::optional<std::vector<StoredCount>> read_counts();

} // namespace orvex::store

#endif
