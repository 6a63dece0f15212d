// login_lock_remove.cpp - taking entries out of the store: one user's
// lines (login_lock_clear, login_lock_attempts_clear, and the expired-lock
// drop of login_lock_find), or every lock at once (login_lock_clear_all).
#include "login_lock_remove.h"
#include "events.h"
#include "export.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "sys_io.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace orvex::store {

namespace {

bool is_lock_file(const char *path) { return std::strcmp(path, kLockFile) == 0; }

int remove_user(int fd, const char *user, const char *path, mode_t mode)
{
    if (!user) {
        errno = EINVAL; // no name, no event: nothing is read or written
        return -1;
    }
    const bool lock_file = is_lock_file(path);
    assert(lock_file || std::strcmp(path, kAttemptsFile) == 0);
    auto failed = [&] {
        if (lock_file)
            event::acct_not_unlocked(user);
        return -1;
    };

    UniqueFd owned;
    off_t size = -1; // known only for a store opened here
    if (fd < 0) {
        bool refused = false;
        owned = open_store(path, O_RDWR, 0, &refused, &size);
        if (!owned && refused)
            return failed(); // someone else's file at the store's name
        if (!owned) {
            if (lock_file)
                event::account_not_locked(user);
            return 1;
        }
        fd = owned.get();
    } else {
        sys::lseek(fd, 0, SEEK_SET);
    }

    auto rw = StoreRewrite::begin(fd, path, mode, user, size);
    if (!rw)
        return failed();

    const std::string key = encode_user(user);
    size_t removed = 0;
    std::string_view line;
    while (rw->next(line)) {
        auto name = name_field(line);
        if (!name)
            continue; // outside the format: dropped by the rewrite
        if (*name == key) {
            ++removed;
            continue;
        }
        rw->write(line, false);
    }
    if (rw->read_error()) {
        log_err("failed to read %s: %s", path, std::strerror(errno));
        return failed();
    }
    if (removed == 0) {
        // Nothing to remove: the store is left untouched.
        if (lock_file) {
            event::account_not_locked(user);
            return 1;
        }
        return 0;
    }
    if (!rw->commit())
        return failed();
    if (lock_file)
        event::account_unlocked(user);
    return 0;
}

} // namespace

int login_lock_remove_user(int fd, const char *user, const char *path, mode_t mode) noexcept
{
    auto not_unlocked = [&] {
        if (is_lock_file(path))
            event::acct_not_unlocked(user);
        return -1;
    };
    return exported(not_unlocked, remove_user, fd, user, path, mode);
}

namespace {

int not_unlocked_all() noexcept
{
    event::acct_not_unlocked("[all]");
    return -1;
}

// Forgets the failed logins of the user of each line of the lock file held
// as `fd`, while the lock file is held: the counter file is taken second,
// as the lock order requires.  The number of lines, or nothing when the
// file could not be read to its end.
std::optional<size_t> forget_locked_users(int fd)
{
    size_t counted = 0;
    std::string name;
    bool read = for_each_lock(fd, std::nullopt, [&](const LockFields &f) {
        name.clear();
        decode_user(f.key, name);
        // By its exported name, as the interface describes this call.
        login_lock_attempts_clear(name.c_str());
        ++counted;
        return false;
    });
    if (!read)
        return std::nullopt;
    return counted;
}

int clear_all()
{
    bool refused = false;
    UniqueFd fd = open_store(kLockFile, O_RDWR, 0, &refused);
    if (!fd && refused)
        return not_unlocked_all(); // someone else's file at the store's name
    if (!fd) {
        event::accounts_not_locked();
        return 1;
    }
    UniqueFd reader_fd(sys::dup(fd.get()));
    if (!reader_fd)
        return 1;
    std::optional<size_t> counted = forget_locked_users(reader_fd.get());
    if (!counted) {
        // Locks that were not read were not cleared either: keep them all.
        log_err("failed to read %s: %s", kLockFile, std::strerror(errno));
        return not_unlocked_all();
    }
    // Emptied through a rewrite, like every change of a store: a truncation
    // in place would reach the disk in its own time, and a power cut after
    // the call had returned could bring every lock back.  The old content
    // is read for the rewrite to put back if the copy-back fails.
    sys::lseek(fd.get(), 0, SEEK_SET);
    auto rw = StoreRewrite::begin(fd.get(), kLockFile, kStoreMode, "[all]");
    std::string_view line;
    while (rw && rw->next(line)) {
    }
    if (!rw || rw->read_error() || !rw->commit()) {
        log_err("failed to truncate %s: %s", kLockFile, std::strerror(errno));
        return not_unlocked_all();
    }
    if (*counted == 0) {
        event::accounts_not_locked();
        return 1;
    }
    event::account_unlocked("[all]");
    return 0;
}

} // namespace

} // namespace orvex::store

using namespace orvex::store;

ORVEX_EXPORT int login_lock_attempts_clear(const char *user) noexcept
{
    return login_lock_remove_user(-1, user, kAttemptsFile, kStoreMode);
}

ORVEX_EXPORT int login_lock_clear(const char *user) noexcept
{
    // The counter goes first: the two files are never held at once here.
    // By its exported name, as the interface describes this call.
    login_lock_attempts_clear(user);
    return login_lock_remove_user(-1, user, kLockFile, kStoreMode);
}

// Out of memory while reading: the locks stay, and so does the answer.
ORVEX_EXPORT int login_lock_clear_all(void) noexcept { return orvex::exported(not_unlocked_all, clear_all); }
