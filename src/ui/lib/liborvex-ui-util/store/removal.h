// removal.h - removing one user's lines from a store file, and the unlock
// that removes them from both store files (removal.cpp).
#ifndef ORVEX_UI_UTIL_STORE_REMOVAL_H
#define ORVEX_UI_UTIL_STORE_REMOVAL_H

#include "store.h"

namespace orvex::store {

// Removes every line of `user` from the store file `file` by rewriting it
// through its temporary file.  `fd` is a descriptor of the store that the
// caller holds locked, or -1 to have the store opened (and locked) here; a
// passed descriptor stays open and locked.  Lines without a name field do
// not survive a rewrite.  For a file that emits events the outcome is
// reported as an event naming `user`.
RemoveAnswer remove_user(int fd, const char *user, File file);

// remove_user() with the results of the store's C interface: 0 the lines
// were removed (or, for the counter file, there were none); 1 the lock
// file held no line of the user, or the store could not be opened; -1 any
// other failure (a refused store among them), the store left as it was.
int login_lock_remove_user(int fd, const char *user, File file) noexcept;

// Unlocks `user` with the results of login_lock_clear: the counter file's
// lines go first, then the lock file's (the two are never held at once),
// under one descriptor guard.
int clear_user(const char *user) noexcept;

} // namespace orvex::store

#endif
