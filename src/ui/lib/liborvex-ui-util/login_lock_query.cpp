// login_lock_query.cpp - the read side of the lock-out store: whether a
// user is locked out, whether a lock has run out, the locks in force and
// their number, and whether standard input is a secure terminal.
//
// The queries read /var/db/login-locks the way a 612-byte line buffer reads
// it: a line longer than 611 characters arrives in pieces, each taken as a
// line of its own.  Only login_lock_find ever changes the store, when it
// meets an expired lock of the user it looks for.
#include "export.h"
#include "login_lock_remove.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "platform/ttyent.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace orvex::store;

namespace {

// The queries call login_lock_is_expired and login_lock_attempts_clear by
// their exported names: a program's own definitions take the library's
// place there, as the interface describes these calls.  login_lock_count
// is the exception: it compares each unlock time with one reading of the
// clock itself, and so gives the walk's number only with the library's own
// login_lock_is_expired.  login_lock_is_expired_by_user asks it once, of
// the line that decides.

int32_t now32() { return static_cast<int32_t>(time(nullptr)); }

// Reads the lock file held as `fd` for the lines of `user`.  Each line
// whose field 1 is the user's key fills `record` as far as its fields go
// (the name as the caller gave it, then the times); `complete(record)` is
// called for each line that has both times, and the scan stops when it
// returns true.
template <typename OnComplete>
void scan_user_lines(int fd, const char *user, login_lock_record &record, OnComplete complete)
{
    const std::string key = encode_user(user);
    for_each_lock(fd, key, [&](const LockFields &f) {
        copy_user(record.ll_user, user);
        return read_times(f, record) && complete(record);
    });
}

// The last line of `user` in the lock file held as `fd` that has both
// times, read into `record`; false when there is none.  The file is read
// from its end, so that the search stops at the line that decides.
bool last_complete_line(int fd, const char *user, login_lock_record &record)
{
    const std::string key = encode_user(user);
    bool found = false;
    for_each_lock_from_end(fd, key, [&](const LockFields &f) {
        login_lock_record r{};
        found = read_times(f, r);
        if (found) {
            copy_user(r.ll_user, user);
            record = r;
        }
        return found;
    });
    return found;
}

int find(const char *user, login_lock_record *record)
{
    if (!user)
        return -1; // no name is locked
    orvex::UniqueFd fd = open_store(kLockFile, O_RDWR);
    if (!fd)
        return -1; // no account has ever been locked
    int result = -1;
    bool expired = false;
    // The first complete line decides.
    scan_user_lines(fd.get(), user, *record, [&](login_lock_record &r) {
        expired = login_lock_is_expired(&r) != 0;
        result = expired ? -1 : 0;
        return true;
    });
    if (expired) {
        // An expired lock is dropped while this call still holds the lock
        // file, so the removal is handed this descriptor.  The counter
        // file is taken second.
        login_lock_attempts_clear(user);
        login_lock_remove_user(fd.get(), user, kLockFile, kStoreMode);
    }
    return result;
}

int is_expired_by_user(const char *user)
{
    if (!user)
        return 0;
    orvex::UniqueFd fd = open_store(kLockFile, O_RDONLY);
    if (!fd)
        return 0;
    // The last complete matching line decides.
    login_lock_record record{};
    return last_complete_line(fd.get(), user, record) ? login_lock_is_expired(&record) : 0;
}

// The number of locks in force, for login_lock_count: one reading of the
// clock serves every line, and only the unlock time is read.
int count_locks()
{
    orvex::UniqueFd fd = open_store(kLockFile, O_RDONLY);
    if (!fd)
        return 0;
    const InForce in_force_now(now32());
    int count = 0;
    for_each_line(fd.get(), [&](std::string_view line) {
        count += in_force_now(line);
        return false;
    });
    return count;
}

int walk(login_lock_walk_cb cb, void *arg)
{
    login_lock_record record{};
    int count = 0;
    orvex::UniqueFd fd = open_store(kLockFile, O_RDONLY);
    if (!fd)
        return 0;
    std::string name;
    for_each_lock(fd.get(), std::nullopt, [&](const LockFields &f) {
        if (f.count < 3 || !read_times(f, record) || login_lock_is_expired(&record))
            return false;
        ++count;
        if (cb) {
            name.clear();
            decode_user(f.key, name);
            copy_user(record.ll_user, name);
            cb(&record, arg);
        }
        return false;
    });
    return count;
}

} // namespace

ORVEX_EXPORT int login_lock_is_expired(const login_lock_record *record) noexcept
{
    return record->ll_unlock_time < now32() ? 1 : 0;
}

ORVEX_EXPORT int login_lock_find(const char *user, login_lock_record *record) noexcept
{
    const DescriptorLimit fds(LOGIN_LOCK_FDS_FIND, kLockFile);
    return orvex::exported(
        [] {
            log_err("failed to get file descriptor for %s: %s", kLockFile, std::strerror(ENOMEM));
            return -1;
        },
        find, user, record);
}

ORVEX_EXPORT int login_lock_is_expired_by_user(const char *user) noexcept
{
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kLockFile);
    return orvex::exported(0, is_expired_by_user, user);
}

ORVEX_EXPORT int login_lock_walk(login_lock_walk_cb cb, void *arg) noexcept
{
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kLockFile);
    return orvex::exported(0, walk, cb, arg);
}

ORVEX_EXPORT int login_lock_count(void) noexcept
{
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kLockFile);
    return orvex::exported(0, count_locks);
}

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
