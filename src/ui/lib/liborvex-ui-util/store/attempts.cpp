// attempts.cpp - the counter of consecutive failed logins in
// /var/db/login-attempts: counting one, and reading the counts.
#include "line_reader.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "sys_io.h"

#include "platform/event_logging.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>

namespace orvex::store {

namespace {

// The mode of the event logger for the counter's events.
constexpr int kLoggingMode = 2;

// Counts below 1 lie outside the format; they count as none before this
// failure.  The count saturates at the largest int.
int raise_count(long stored)
{
    if (stored < 1)
        return 1;
    if (stored >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(stored) + 1;
}

// Counts one failed login of `user`: the new count, or -1 (logged).
int update(const char *user)
{
    if (!user) {
        // No name to count under: the call fails, so a caller that fails
        // closed refuses the login; nothing is read or written.
        errno = EINVAL;
        return -1;
    }
    logging_set_mode(kLoggingMode);
    // An expired lock is dropped first (with its counter line, so the count
    // starts again); the lock file is released before the counter is taken.
    // Both calls by their exported names, as the interface describes them.
    if (login_lock_is_expired_by_user(user) != 0)
        login_lock_clear(user);

    OpenResult fd = open_file(File::attempts, O_RDWR | O_CREAT);
    if (!fd) {
        if (fd.state != Opened::refused) // a refusal has been logged
            log_err("failed to open %s for reading and writing: %s", kAttemptsFile, std::strerror(fd.error));
        return -1;
    }
    const std::string key = encode_user(user);
    auto rw = StoreRewrite::begin(fd.fd.get(), File::attempts, user, fd.size);
    if (!rw)
        return -1;
    int result = 0;
    bool found = false;
    std::string_view line;
    while (rw->next(line)) {
        auto name = name_field(line);
        if (!name)
            continue; // outside the format: dropped by the rewrite
        if (*name != key) {
            rw->write(line, false);
            continue;
        }
        auto stored = parse_count(line, *name);
        if (!stored) {
            log_err("failed to update number of consecutive login attempts for user: %s", user);
            return -1;
        }
        result = raise_count(*stored);
        std::string updated = counter_line(key, result);
        if (!fits_line(updated)) {
            errno = ENAMETOOLONG;
            log_err("failed to write to %s: %s", kAttemptsFile, std::strerror(errno));
            return -1;
        }
        rw->write(updated, true);
        found = true;
    }
    if (rw->read_error()) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        return -1;
    }
    if (!found) {
        // A new line goes at the end of the file as it was (lines without a
        // separator included), through the same rewrite: appended in place,
        // it could be left torn by a power cut.
        rw->keep_old();
        const std::string first = counter_line(key, 1);
        if (!fits_line(first)) {
            errno = ENAMETOOLONG; // never written cut
            log_err("failed to write to %s: %s", kAttemptsFile, std::strerror(errno));
            return -1;
        }
        rw->append(first);
        result = 1;
    }
    return rw->commit() ? result : -1;
}

} // namespace

CountAnswer count_failure(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_UPDATE, kAttemptsFile);
    CountAnswer a;
    a.count = update(user);
    if (a.count < 0)
        a.error = errno;
    if (a.count < 0)
        a.why = user ? last_failure() : "no user name";
    return a;
}

CountsAnswer stored_counts()
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY, kAttemptsFile);
    CountsAnswer a;
    OpenResult fd = open_file(File::attempts, O_RDONLY);
    if (!fd) {
        a.can_tell = fd.state == Opened::missing;
        a.why = fd.why;
        return a;
    }
    LineReader reader(fd.fd.get());
    std::string_view line;
    while (reader.next(line)) {
        const auto name = name_field(line);
        const auto count = name ? parse_count(line, *name) : std::nullopt;
        if (!count)
            continue;
        StoredCount c;
        decode_user(*name, c.user);
        c.count = *count;
        a.counts.push_back(std::move(c));
    }
    if (reader.error()) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        a.why = last_failure();
        return a;
    }
    a.can_tell = true;
    return a;
}

} // namespace orvex::store
