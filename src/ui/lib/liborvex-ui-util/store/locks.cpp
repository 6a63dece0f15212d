// locks.cpp - the lock file's questions and its one addition: whether a
// user is locked out (as a login asks, or only looking), whether a lock
// has run out, the locks in force and their number, and locking an
// account.
//
// The lock file is read the way a 612-byte line buffer reads it: a line
// longer than 611 characters arrives in pieces, each taken as a line of
// its own.  Only find_lock and add_lock change the store, when they meet
// an expired lock of their user.
#include "events.h"
#include "login_lock_codec.h"
#include "locks.h"
#include "removal.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "sys_io.h"
#include "write_limits.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace orvex::store {

namespace {

// The store never calls the library's exported functions: a process that
// holds another copy of the store (the PAM module, the tool) would reach
// the shared library's copy through them, with its own descriptor guard
// and its own checks.  Every question below is answered by this copy.

std::string read_failure()
{
    log_err("failed to read %s: %s", kLockFile, std::strerror(errno));
    return last_failure();
}

// What the first complete line of `user` in the lock file held as `fd`
// says: each line whose field 1 is the user's key fills `record` as far as
// its fields go (the name as the caller gave it, then the times), and the
// first with both times decides.
enum class First : uint8_t { none, in_force, expired, read_error };

First first_complete_line(int fd, const char *user, std::string_view key, login_lock_record &record,
                          off_t size_hint = -1)
{
    First first = First::none;
    const bool read = for_each_lock(fd, key, [&](const LockFields &f) {
        copy_user(record.ll_user, user);
        if (!read_times(f, record))
            return false;
        first = has_run_out(record) ? First::expired : First::in_force;
        return true;
    }, size_hint);
    return read ? first : First::read_error;
}

// Drops the expired lock of `user` from the lock file held as `fd`, while
// it is held: the user's count goes first (the counter file is taken
// second, as the lock order requires), then every lock line of the user,
// through this descriptor.  Each reports its own failure; the answer is
// the removal's.
RemoveAnswer drop_expired(int fd, const char *user, int counter_fd = -1)
{
    login_lock_remove_user(counter_fd, user, File::attempts);
    return remove_user(fd, user, File::locks);
}

LockAnswer cannot_tell(std::string why, int error)
{
    return LockAnswer{Lock::cannot_tell, false, std::move(why), error};
}

LockAnswer lookup(const char *user, login_lock_record &record, bool drop)
{
    CallScope scope;
    const DescriptorLimit fds(drop ? LOGIN_LOCK_FDS_FIND : LOGIN_LOCK_FDS_QUERY, kLockFile);
    if (!user)
        return LockAnswer{Lock::not_locked, false, {}, 0}; // no name is locked
    OpenResult fd = open_file(File::locks, drop ? O_RDWR : O_RDONLY);
    if (fd.state == Opened::missing)
        return LockAnswer{Lock::not_locked, false, {}, 0}; // no account has ever been locked
    if (!fd)
        return cannot_tell(fd.why, fd.error);
    return lookup_held(fd.fd.get(), user, encode_user(user), record, drop, -1, fd.size);
}

} // namespace

LockAnswer lookup_held(int fd, const char *user, std::string_view key, login_lock_record &record, bool drop,
                       int counter_fd, off_t size_hint)
{
    switch (first_complete_line(fd, user, key, record, size_hint)) {
    case First::in_force:
        return LockAnswer{Lock::locked, false, {}, 0};
    case First::none:
        return LockAnswer{Lock::not_locked, false, {}, 0};
    case First::read_error: {
        const int error = errno;
        return cannot_tell(read_failure(), error);
    }
    case First::expired:
        break;
    }
    if (drop)
        drop_expired(fd, user, counter_fd);
    return LockAnswer{Lock::not_locked, !drop, {}, 0};
}

int64_t clock_now() { return static_cast<int64_t>(time(nullptr)); }

bool has_no_end(const login_lock_record &record) { return record.ll_unlock_time == kNoEnd; }

LockMoments lock_moments(const login_lock_record &record, int64_t present)
{
    LockMoments m;
    m.lock = moment_of(record.ll_lock_time, present);
    if (!has_no_end(record))
        m.unlock = moment_of(record.ll_unlock_time, present);
    return m;
}

bool has_run_out(const login_lock_record &record) { return !lock_in_force(record.ll_unlock_time, clock_now()); }

LockAnswer find_lock(const char *user, login_lock_record &record) { return lookup(user, record, true); }

LockAnswer look_lock(const char *user, login_lock_record &record) { return lookup(user, record, false); }

ExpiredAnswer lock_expired(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kLockFile);
    if (!user)
        return {true, false};
    OpenResult fd = open_file(File::locks, O_RDONLY);
    if (fd.state == Opened::missing)
        return {true, false};
    if (!fd)
        return {false, false};
    // The last complete matching line decides: the file is read from its
    // end, so that the search stops there.
    const std::string key = encode_user(user);
    bool found = false;
    login_lock_record record{};
    const bool read = for_each_lock_from_end(fd.fd.get(), key, [&](const LockFields &f) {
        login_lock_record r{};
        found = read_times(f, r);
        if (found) {
            copy_user(r.ll_user, user);
            record = r;
        }
        return found;
    });
    if (!read)
        return {false, false};
    return {true, found && has_run_out(record)};
}

namespace {

// Reads the lock file through `scan(fd, size, count)`, which says whether
// it read to the end: the answer of a walk or a count.  `size` is the
// file's size as the open found it, for the reader.
template <typename Scan>
WalkAnswer read_locks(Scan scan)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kLockFile);
    WalkAnswer a;
    OpenResult fd = open_file(File::locks, O_RDONLY);
    if (!fd) {
        a.can_tell = fd.state == Opened::missing;
        a.why = fd.why;
        return a;
    }
    a.can_tell = scan(fd.fd.get(), fd.size, a.count);
    if (!a.can_tell)
        a.why = read_failure();
    return a;
}

} // namespace

WalkAnswer walk_locks(login_lock_walk_cb visit, void *arg)
{
    return read_locks([&](int fd, off_t size, int &count) {
        login_lock_record record{};
        std::string name;
        return for_each_lock(fd, std::nullopt, [&](const LockFields &f) {
            if (f.count < 3 || !read_times(f, record) || has_run_out(record))
                return false;
            ++count;
            if (visit) {
                name.clear();
                decode_user(f.key, name);
                copy_user(record.ll_user, name);
                visit(&record, arg);
            }
            return false;
        }, size);
    });
}

WalkAnswer count_locks()
{
    return read_locks([](int fd, off_t size, int &count) {
        const InForce in_force_now(clock_now());
        return for_each_line(fd, [&](std::string_view line) {
            count += in_force_now(line);
            return false;
        }, size);
    });
}

// ---- locking an account ---------------------------------------------------

namespace {

AddAnswer add_failed(std::string why) { return AddAnswer{Added::failed, {}, std::move(why)}; }

} // namespace

AddAnswer add_lock(int32_t minutes, const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_ADD, kLockFile);
    if (!user) {
        errno = EINVAL; // no name: nothing to lock, and nothing is written
        return add_failed("no user name");
    }
    // The test for a lock in force and the new line are made under one
    // hold of the lock file, so that two callers locking the same user at
    // once never both add a line.
    OpenResult fd = open_file(File::locks, O_RDWR | O_CREAT);
    if (!fd) {
        if (fd.state != Opened::refused) { // a refusal has been logged
            log_err("failed to open %s for reading and writing: %s", kLockFile, std::strerror(fd.error));
            return add_failed(last_failure());
        }
        return add_failed(fd.why);
    }
    return add_lock_held(fd.fd.get(), minutes, user, encode_user(user), -1);
}

AddAnswer add_lock_held(int fd, int32_t minutes, const char *user, std::string_view key, int counter_fd)
{
    AddAnswer a;
    if (sys::lseek(fd, 0, SEEK_SET) != 0)
        return add_failed(read_failure());
    switch (first_complete_line(fd, user, key, a.record)) {
    case First::in_force:
        a.state = Added::already_locked;
        return a;
    case First::read_error:
        return add_failed(read_failure());
    case First::expired:
        // Dropped first, with its events, while the lock file is held.  A
        // new line behind an expired one that stayed would go with it at
        // the next lookup, which the first line decides.
        if (RemoveAnswer dropped = drop_expired(fd, user, counter_fd); dropped.state == Removed::failed)
            return add_failed(dropped.why);
        break;
    case First::none:
        break;
    }

    // The times as the line holds them: their low 32 bits.
    const int64_t present = clock_now();
    const auto now = static_cast<int32_t>(static_cast<uint32_t>(present));
    const int32_t until = unlock_time_for(present, minutes);
    char lock_text[16], unlock_text[16];
    std::snprintf(lock_text, sizeof lock_text, "%d", now);
    std::snprintf(unlock_text, sizeof unlock_text, "%d", until);
    const std::string line = lock_line(key, lock_text, unlock_text);
    if (!fits_line(line)) {
        // Only long names of bytes above 127 get here; a cut line would
        // lose its newline and merge with the next lock.
        errno = ENAMETOOLONG;
        log_err("failed to write to %s: %s", kLockFile, std::strerror(errno));
        return add_failed(last_failure());
    }
    // The new content is the whole file and the line: read from its start.
    if (sys::lseek(fd, 0, SEEK_SET) != 0)
        return add_failed(read_failure());
    if (!append_line(fd, File::locks, line, user))
        return add_failed(last_failure());
    event::account_locked(user); // while the lock file is still held
    a = AddAnswer{Added::added, {}, {}};
    copy_user(a.record.ll_user, user);
    a.record.ll_lock_time = now;
    a.record.ll_unlock_time = until;
    return a;
}

} // namespace orvex::store
