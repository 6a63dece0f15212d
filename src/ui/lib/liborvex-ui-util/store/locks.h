// locks.h - the lock file's steps on a descriptor that the caller already
// holds (locks.cpp), for a store call that takes both files in the lock
// order and hands them down.
#ifndef ORVEX_UI_UTIL_STORE_LOCKS_H
#define ORVEX_UI_UTIL_STORE_LOCKS_H

#include "store.h"

#include <cstdint>
#include <string_view>

namespace orvex::store {

// find_lock() (`drop`) or look_lock() on the lock file that the caller
// holds as `fd`, read from its current offset; an expired lock is dropped
// with the user's count through `counter_fd` when the caller holds the
// counter file too (else it is opened here).
// `key` is the user's, as encode_user() gives it; `size_hint`, the file's
// size from open_file() when `fd` is as it opened it (at offset 0), else -1.
LockAnswer lookup_held(int fd, const char *user, std::string_view key, login_lock_record &record, bool drop,
                       int counter_fd, off_t size_hint = -1);

// add_lock() on the lock file that the caller holds as `fd` (and the
// counter file as `counter_fd`, or -1).
AddAnswer add_lock_held(int fd, int32_t minutes, const char *user, std::string_view key, int counter_fd);

} // namespace orvex::store

#endif
