// removal.cpp - taking entries out of the store: one user's lines
// (unlock, login_lock_clear, login_lock_attempts_clear, forget_failures,
// and the expired-lock drop of a lookup), or every lock at once
// (unlock_all).
#include "events.h"
#include "export.h"
#include "login_lock_codec.h"
#include "removal.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "records.h"
#include "sys_io.h"
#include "write_limits.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace orvex::store {

namespace {

RemoveAnswer removal(Removed state, std::string why = {}, Opened opened = Opened::usable, int error = 0)
{
    return RemoveAnswer{state, std::move(why), opened, error};
}

} // namespace

RemoveAnswer remove_user(int fd, const char *user, File file)
{
    CallScope scope;
    // With a descriptor passed, within the call that opened it (a lookup
    // that drops an expired lock), whose guard counted this call's need.
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR, info(file).path);
    if (!user) {
        errno = EINVAL; // no name, no event: nothing is read or written
        return removal(Removed::failed, "no user name", Opened::usable, EINVAL);
    }
    const FileInfo &store = info(file);
    const bool events = store.emits_events;
    auto failed = [&](std::string why) {
        const int error = errno;
        if (events)
            event::acct_not_unlocked(user);
        return removal(Removed::failed, why.empty() ? last_failure() : std::move(why), Opened::usable, error);
    };

    OpenResult owned;
    if (fd < 0) {
        owned = open_file(file, O_RDWR);
        if (owned.state == Opened::refused) {
            RemoveAnswer a = failed(owned.why); // someone else's file at the store's name
            a.opened = Opened::refused;
            a.error = owned.error;
            return a;
        }
        if (!owned) {
            if (events)
                event::account_not_locked(user);
            return removal(owned.state == Opened::missing ? Removed::none : Removed::failed, owned.why, owned.state,
                           owned.error);
        }
        fd = owned.fd.get();
    } else if (sys::lseek(fd, 0, SEEK_SET) != 0) {
        // Read from elsewhere than its start, the rewrite would lose lines.
        log_err("failed to read %s: %s", store.path, std::strerror(errno));
        return failed({});
    }

    auto rw = StoreRewrite::begin(fd, file, user, owned.size);
    if (!rw)
        return failed({});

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
        log_err("failed to read %s: %s", store.path, std::strerror(errno));
        return failed({});
    }
    if (removed == 0) {
        // Nothing to remove: the store is left untouched.
        if (events)
            event::account_not_locked(user);
        return removal(Removed::none);
    }
    if (!rw->commit())
        return failed({});
    if (events)
        event::account_unlocked(user);
    return removal(Removed::removed);
}

int login_lock_remove_user(int fd, const char *user, File file) noexcept
{
    const bool events = info(file).emits_events;
    auto not_unlocked = [&] {
        if (events)
            event::acct_not_unlocked(user);
        return -1;
    };
    auto seed_result = [&] {
        const RemoveAnswer a = remove_user(fd, user, file);
        if (a.opened == Opened::missing || a.opened == Opened::unreadable)
            return 1; // no store that could be opened: nothing to unlock
        switch (a.state) {
        case Removed::removed:
            return 0;
        case Removed::none:
            return events ? 1 : 0;
        case Removed::failed:
            break;
        }
        return -1;
    };
    return exported(not_unlocked, seed_result);
}

int clear_user(const char *user) noexcept
{
    // One guard for the two removals below, which make no room of their
    // own within it (one count, and one log line where there is no room).
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR, kAttemptsFile);
    login_lock_remove_user(-1, user, File::attempts);
    return login_lock_remove_user(-1, user, File::locks);
}

namespace {

// Forgets the failure records of the users whose key `drop` picks, while
// the counter file, whose lock guards them, is held (their counts have
// gone first).
RemoveAnswer drop_records(const std::function<bool(std::string_view)> &drop, int counter_fd = -1)
{
    OpenResult counts;
    if (counter_fd < 0) {
        counts = open_file(File::attempts, O_RDWR | O_CREAT);
        if (!counts)
            return removal(Removed::failed, counts.why, counts.state, counts.error);
    }
    return records::forget_keys(drop);
}

} // namespace

UnlockAnswer unlock(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR + 2, kAttemptsFile);
    // The counter goes first: the two files are never held at once here.
    UnlockAnswer a;
    a.counts = remove_user(-1, user, File::attempts);
    a.locks = remove_user(-1, user, File::locks);
    a.failures = forget_failures(user);
    return a;
}

RemoveAnswer forget_count(const char *user) { return remove_user(-1, user, File::attempts); }

RemoveAnswer forget_failures(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR + 2, kAttemptsFile);
    if (!user)
        return removal(Removed::failed, "no user name", Opened::usable, EINVAL);
    OpenResult counts = open_file(File::attempts, O_RDWR | O_CREAT); // it guards the records
    if (!counts)
        return removal(Removed::failed, counts.why, counts.state, counts.error);
    return records::forget_user(user);
}

RemoveAnswer forget_failures(const std::vector<std::string> &users)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR + 2, kAttemptsFile);
    std::vector<std::string> keys;
    for (const std::string &u : users)
        keys.push_back(encode_user(u.c_str()));
    return drop_records([&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); });
}

RemoveAnswer forget_all_failures()
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR + 2, kAttemptsFile);
    return drop_records([](std::string_view) { return true; });
}

namespace {

// Forgets the failed logins of the user of each line of the lock file held
// as `fd`, while the lock file is held: the counter file is taken second,
// as the lock order requires.  The number of lines, or nothing when the
// file could not be read to its end; `kept` tells a count that could not
// be forgotten, and why.
std::optional<size_t> forget_locked_users(int fd, RemoveAnswer &kept, std::vector<std::string> *names,
                                          bool counts_go_after)
{
    size_t counted = 0;
    std::string name;
    bool read = for_each_lock(fd, std::nullopt, [&](const LockFields &f) {
        name.clear();
        decode_user(f.key, name);
        if (!counts_go_after && login_lock_remove_user(-1, name.c_str(), File::attempts) < 0 &&
            kept.state != Removed::failed)
            kept = removal(Removed::failed, "the failed logins of an unlocked account could not be forgotten "
                                            "(the log says why)");
        if (names)
            names->push_back(name);
        ++counted;
        return false;
    });
    if (!read)
        return std::nullopt;
    return counted;
}

// Empties the lock file after forgetting the counts of its users (`kept`
// tells a count that stayed).
RemoveAnswer unlock_locks(RemoveAnswer &kept, std::vector<std::string> *names, OpenResult *counts = nullptr)
{
    auto not_unlocked = [](std::string why) {
        event::acct_not_unlocked("[all]");
        return removal(Removed::failed, why.empty() ? last_failure() : std::move(why));
    };
    OpenResult fd = open_file(File::locks, O_RDWR);
    if (fd.state == Opened::refused) {
        RemoveAnswer a = not_unlocked(fd.why); // someone else's file at the store's name
        a.opened = Opened::refused;
        return a;
    }
    if (!fd) {
        event::accounts_not_locked();
        return removal(fd.state == Opened::missing ? Removed::none : Removed::failed, fd.why, fd.state, fd.error);
    }
    UniqueFd reader_fd(sys::dup(fd.fd.get()));
    if (!reader_fd)
        return removal(Removed::failed, std::string("cannot read ") + kLockFile + ": " + std::strerror(errno),
                       Opened::unreadable);
    if (counts) {
        // The counter file is taken second, and emptied by the caller.
        *counts = open_file(File::attempts, O_RDWR | O_CREAT);
        if (!*counts) // nothing changed: the caller says why
            return removal(Removed::failed, counts->why, counts->state, counts->error);
    }
    std::optional<size_t> counted = forget_locked_users(reader_fd.get(), kept, names, counts != nullptr);
    if (!counted) {
        // Locks that were not read were not cleared either: keep them all.
        log_err("failed to read %s: %s", kLockFile, std::strerror(errno));
        return not_unlocked({});
    }
    reader_fd.reset();
    // Emptied through the rewrite, like every change of a store: a
    // truncation in place would reach the disk in its own time, and a power
    // cut after the call had returned could bring every lock back.  The old
    // content is read for the rewrite to put back if its copy-back fails.
    if (sys::lseek(fd.fd.get(), 0, SEEK_SET) != 0) {
        log_err("failed to read %s: %s", kLockFile, std::strerror(errno));
        return not_unlocked({});
    }
    auto rw = StoreRewrite::begin(fd.fd.get(), File::locks, "[all]", fd.size);
    std::string_view line;
    while (rw && rw->next(line)) {
    }
    if (!rw || rw->read_error()) {
        log_err("failed to read %s: %s", kLockFile, std::strerror(errno));
        return not_unlocked({});
    }
    if (!rw->commit())
        return not_unlocked({}); // the rewrite has said why
    if (*counted == 0) {
        event::accounts_not_locked();
        return removal(Removed::none);
    }
    event::account_unlocked("[all]");
    return removal(Removed::removed);
}

} // namespace

UnlockAnswer unlock_all(bool with_failures)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR_ALL, kLockFile, DescriptorLimit::Room::before);
    UnlockAnswer a;
    a.counts = removal(Removed::removed);
    a.failures = removal(Removed::none);
    std::vector<std::string> names;
    a.locks = unlock_locks(a.counts, with_failures ? &names : nullptr);
    // The records of the users whose counts were forgotten go last (the
    // lock file is no longer held); records of a count that stayed are
    // kept with it.
    if (with_failures && a.locks.state == Removed::removed && a.counts.state != Removed::failed)
        a.failures = forget_failures(names);
    return a;
}

ResetAnswer reset_all()
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_CLEAR_ALL + 1, kLockFile, DescriptorLimit::Room::before);
    ResetAnswer a;
    a.counts = removal(Removed::none);
    a.failures = removal(Removed::none);
    OpenResult counts;
    RemoveAnswer kept = removal(Removed::removed);
    a.locks = unlock_locks(kept, nullptr, &counts);
    if (a.locks.state == Removed::failed) {
        // Nothing more is changed: the locks stay, and the counts behind
        // them; a counter file that cannot be used changed nothing at all.
        if (!counts && !counts.why.empty())
            a.counts = removal(Removed::failed, counts.why, counts.state, counts.error);
        return a;
    }
    if (!counts) {
        // No lock file: nothing took the counter file yet.
        counts = open_file(File::attempts, O_RDWR | O_CREAT);
        if (!counts) {
            a.counts = removal(Removed::failed, counts.why, counts.state, counts.error);
            return a;
        }
    }
    // Every count goes; a line outside the format stays as it is.
    auto rw = StoreRewrite::begin(counts.fd.get(), File::attempts, "[all]", counts.size);
    std::string_view line;
    std::vector<std::string> names;
    while (rw && rw->next(line)) {
        const auto name = name_field(line);
        if (name && parse_count(line, *name)) {
            names.emplace_back();
            decode_user(*name, names.back());
            continue;
        }
        if (name)
            rw->write(line, false);
    }
    if (!rw || rw->read_error()) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        a.counts = removal(Removed::failed, last_failure());
        return a;
    }
    if (!names.empty()) {
        if (!rw->commit()) {
            a.counts = removal(Removed::failed, last_failure());
            a.kept = std::move(names);
            return a;
        }
        a.counts = removal(Removed::removed);
        a.users = names.size();
    }
    a.failures = drop_records([](std::string_view) { return true; }, counts.fd.get());
    return a;
}

} // namespace orvex::store
