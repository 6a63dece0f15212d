// login_lock_query.cpp - the exported read side of the lock-out store over
// the store's typed answers (store/locks.cpp): an answer that cannot be
// told gives each function's plain failure value ("not locked", 0), as
// the interface has always answered; and whether standard input is a
// secure terminal.
#include "export.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "platform/ttyent.h"
#include "store.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

using namespace orvex::store;

namespace {

int find(const char *user, login_lock_record *record)
{
    return find_lock(user, *record).state == Lock::locked ? 0 : -1;
}

int is_expired_by_user(const char *user) { return lock_expired(user).expired ? 1 : 0; }

int walk(login_lock_walk_cb cb, void *arg) { return walk_locks(cb, arg).count; }

int count() { return count_locks().count; }

} // namespace

// No record: no lock that could have run out, so the answer is the one
// that keeps a lock in force.
ORVEX_EXPORT int login_lock_is_expired(const login_lock_record *record) noexcept
{
    if (!record) {
        errno = EINVAL;
        return 0;
    }
    return has_run_out(*record) ? 1 : 0;
}

// Without a record the answer is the same, only not copied out: turning a
// locked user's -1 into "not locked" for want of a buffer would let him in.
ORVEX_EXPORT int login_lock_find(const char *user, login_lock_record *record) noexcept
{
    if (!user) {
        errno = EINVAL; // no name is locked
        return -1;
    }
    login_lock_record unused{};
    if (!record)
        record = &unused;
    return orvex::exported(
        [] {
            log_err("failed to get file descriptor for %s: %s", kLockFile, std::strerror(ENOMEM));
            return -1;
        },
        find, user, record);
}

ORVEX_EXPORT int login_lock_is_expired_by_user(const char *user) noexcept
{
    if (!user) {
        errno = EINVAL;
        return 0;
    }
    return orvex::exported(0, is_expired_by_user, user);
}

ORVEX_EXPORT int login_lock_walk(login_lock_walk_cb cb, void *arg) noexcept { return orvex::exported(0, walk, cb, arg); }

ORVEX_EXPORT int login_lock_count(void) noexcept { return orvex::exported(0, count); }

ORVEX_EXPORT int login_lock_is_secure_tty(void) noexcept
{
    const char *path = ttyname(0);
    if (!path)
        return 0;
    const char *slash = std::strrchr(path, '/');
    struct ttyent *entry = getttynam(slash ? slash + 1 : path);
    if (!entry)
        return 0;
    return (entry->ty_status & TTY_SECURE) ? 1 : 0;
}
