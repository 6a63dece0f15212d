// login_lock_remove.h - removing one user's lines from a store file.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_REMOVE_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_REMOVE_H

#include "store.h"

#include <optional>
#include <string>
#include <string_view>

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

// find_lock() (`drop`) or look_lock() on the lock file that the caller
// holds as `fd`, read from its current offset; an expired lock is dropped
// with the user's count through `counter_fd` when the caller holds the
// counter file too (else it is opened here).
// `key` is the user's, as encode_user() gives it.
LockAnswer lookup_held(int fd, const char *user, std::string_view key, login_lock_record &record, bool drop,
                       int counter_fd);

// add_lock() on the lock file that the caller holds as `fd` (and the
// counter file as `counter_fd`, or -1).
AddAnswer add_lock_held(int fd, int32_t minutes, const char *user, std::string_view key, int counter_fd);

// The count that a failed login stores over `stored`: 1 for a count
// outside the format, saturated at the largest int.
int raise_count(long stored);
// The counter line of `key` with `count`, or none (logged, errno
// ENAMETOOLONG) when it would not fit a line: never written cut.
std::optional<std::string> checked_line(const std::string &key, int count);
// Sets the event logger's mode for the counter's events.
void set_counter_logging();

} // namespace orvex::store

#endif
