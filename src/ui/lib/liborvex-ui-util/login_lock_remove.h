// login_lock_remove.h - removing one user's lines from a store file.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_REMOVE_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_REMOVE_H

#include <sys/types.h>

namespace orvex::store {

// Removes every line of `user` from the store at `path` by rewriting it
// through its temporary file.  `fd` is a descriptor of the store that the
// caller holds locked, or -1 to have the store opened (and locked) here; a
// passed descriptor stays open and locked.  Lines without a name field do
// not survive a rewrite.  For the lock file the outcome is reported as an
// event naming `user`.
//
// Results: 0 the lines were removed (or, for the counter file, there were
// none); 1 the lock file held no line of the user, or the store could not
// be opened; -1 any other failure, the store left as it was.
int login_lock_remove_user(int fd, const char *user, const char *path, mode_t mode) noexcept;

} // namespace orvex::store

#endif
