// login_lock_add.cpp - locking an account out of logins for a number of
// minutes: one lock line added at the end of /var/db/login-locks.
#include "events.h"
#include "export.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

using namespace orvex::store;

namespace {

// Adds the lock line of `user` to the lock file held as `fd`, through the
// store's rewrite (which logs its own failures): 0, or -1 (logged) with the
// file left as it was.
int write_lock_line(int fd, const char *user, const char *lock_time, const char *unlock_time)
{
    std::string line = lock_line(encode_user(user), lock_time, unlock_time);
    if (!fits_line(line)) {
        // Only long names of bytes above 127 get here; a cut line would
        // lose its newline and merge with the next lock.
        errno = ENAMETOOLONG;
        log_err("failed to write to %s: %s", kLockFile, std::strerror(errno));
        return -1;
    }
    return append_line(fd, kLockFile, line, user) ? 0 : -1;
}

// Adds the lock line of `user` to the lock file held as `fd`: 0 when the
// whole line is in, -1 (logged) when not, the file left as it was.
int login_lock_write_entry(int fd, const char *user, const char *lock_time, const char *unlock_time) noexcept
{
    constexpr int out_of_memory = -2;
    int rc = orvex::exported(out_of_memory, write_lock_line, fd, user, lock_time, unlock_time);
    if (rc != out_of_memory)
        return rc;
    log_err("failed to write to %s: %s", kLockFile, std::strerror(errno));
    return -1;
}

// The unlock time, saturated at the ends of the 32-bit range: a lock whose
// length passes the largest time stays in force instead of wrapping into
// the past.
int32_t unlock_time(int32_t now, int32_t minutes)
{
    int64_t t = int64_t{now} + int64_t{minutes} * 60;
    if (t > INT32_MAX)
        return INT32_MAX;
    if (t < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(t);
}

int add(int32_t minutes, const char *user)
{
    if (!user) {
        errno = EINVAL; // no name: nothing to lock, and nothing is written
        return -1;
    }
    login_lock_record record{};
    // By its exported name: a program's own login_lock_find takes the
    // library's place here, as the interface describes this call.  An
    // expired lock met here has been removed already, with its events.
    if (login_lock_find(user, &record) == 0)
        return 0;

    const auto now = static_cast<int32_t>(time(nullptr));
    char lock_text[16], unlock_text[16];
    std::snprintf(lock_text, sizeof lock_text, "%d", now);
    std::snprintf(unlock_text, sizeof unlock_text, "%d", unlock_time(now, minutes));

    orvex::UniqueFd fd = open_store(kLockFile, O_RDWR | O_CREAT, kStoreMode);
    if (!fd) {
        log_err("failed to open %s for reading and writing: %s", kLockFile, std::strerror(errno));
        return -1;
    }
    int rc = login_lock_write_entry(fd.get(), user, lock_text, unlock_text);
    if (rc == 0)
        orvex::event::account_locked(user); // while the lock file is still held
    return rc;
}

} // namespace

ORVEX_EXPORT int login_lock_add(int32_t minutes, const char *user) noexcept
{
    const DescriptorLimit fds(LOGIN_LOCK_FDS_ADD, kLockFile);
    return orvex::exported(-1, add, minutes, user);
}
