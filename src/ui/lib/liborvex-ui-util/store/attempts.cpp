// attempts.cpp - the counter of consecutive failed logins in
// /var/db/login-attempts, and the records of recent failures beside it in
// /var/db/login-failures: counting one (and recording it), and reading the
// counts and the records.
#include "line_reader.h"
#include "login_lock_codec.h"
#include "login_lock_remove.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "sys_io.h"

#include "platform/event_logging.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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

// The counter line of `key` with `count`, or none (logged, errno
// ENAMETOOLONG) when it would not fit a line: never written cut.
std::optional<std::string> checked_line(const std::string &key, int count)
{
    std::string line = counter_line(key, count);
    if (fits_line(line))
        return line;
    errno = ENAMETOOLONG;
    log_err("failed to write to %s: %s", kAttemptsFile, std::strerror(errno));
    return std::nullopt;
}

// Called with the user's raised count while the counter file is held;
// gives the count to store instead, or -1 to store nothing.
using Adjust = std::function<int(int raised)>;

// Counts one failed login of `user`: the new count, or -1 (logged).  With
// `adjust`, the user's count is stored as one line at the end, with the
// count that `adjust` gives.
int update(const char *user, const Adjust *adjust = nullptr)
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
    if (lock_expired(user).expired)
        clear_user(user);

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
        found = true;
        if (adjust)
            continue; // written once, at the end
        const auto updated = checked_line(key, result);
        if (!updated)
            return -1;
        rw->write(*updated, true);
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
        result = 1;
    }
    if (adjust) {
        result = (*adjust)(result);
        if (result < 0)
            return -1; // the counter file stays as it was
    }
    if (adjust || !found) {
        const auto last = checked_line(key, result);
        if (!last)
            return -1;
        rw->append(*last);
    }
    return rw->commit() ? result : -1;
}

} // namespace

// ---- failure records ------------------------------------------------------

namespace {

struct Recorded {
    bool ok = false;
    size_t within = 0;  // the user's records of the interval, the new one included
    bool aged = false;  // whether records of the user dropped out for their age
};

// Records a failure of `user` (key `key`) at `now` in the failures file,
// while the caller holds the counter file, whose count of the user is now
// `raised`.  The user's records older than `interval` seconds (when it is
// above 0), and lines of his that are not whole records, are dropped; he
// keeps his newest, no more than kFailuresPerUser and no more than
// `raised`, the new one last.  Every other line stays as it was.
Recorded record_failure(const char *user, const std::string &key, const FailureSource &source, int64_t now,
                        int64_t interval, int raised)
{
    Recorded r;
    OpenResult fd = open_file(File::failures, O_RDWR | O_CREAT);
    if (!fd) {
        if (fd.state != Opened::refused)
            log_err("failed to open %s for reading and writing: %s", kFailuresFile, std::strerror(fd.error));
        return r;
    }
    const std::string line_out = failure_line(key, now, source.service, source.host, source.tty);
    auto rw = StoreRewrite::begin(fd.fd.get(), File::failures, user, fd.size);
    if (!rw)
        return r;
    std::vector<std::string_view> own; // the user's records of the interval, oldest first
    std::string_view line;
    while (rw->next(line)) {
        const auto name = name_field(line);
        if (!name || *name != key) {
            rw->write(line, false);
            continue;
        }
        const auto f = parse_failure_line(line);
        if (!f)
            continue;
        // Younger than the interval: a failure exactly `interval` seconds
        // old no longer counts.  One from the future (a clock set back)
        // counts until it is old.
        if (interval > 0 && now - f->time >= interval) {
            r.aged = true;
            continue;
        }
        own.push_back(line);
    }
    if (rw->read_error()) {
        log_err("failed to read %s: %s", kFailuresFile, std::strerror(errno));
        return r;
    }
    r.within = own.size() + 1;
    const size_t keep = std::min(kFailuresPerUser, static_cast<size_t>(std::max(raised, 1))) - 1;
    for (size_t i = own.size() - std::min(keep, own.size()); i < own.size(); ++i)
        rw->write(own[i], true);
    rw->append(line_out);
    r.ok = rw->commit();
    return r;
}

} // namespace

CountAnswer count_failure(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_UPDATE, kAttemptsFile);
    CountAnswer a;
    a.count = update(user);
    if (a.count < 0) {
        a.error = errno;
        a.why = user ? last_failure() : "no user name";
    }
    return a;
}

// The failure records are held beside the counter file: one descriptor
// more than the counter's own need, in a count and in a look.
constexpr int kFdsRecordedFailure = LOGIN_LOCK_FDS_UPDATE + 1;
constexpr int kFdsRecordedFailures = LOGIN_LOCK_FDS_QUERY + 1;

namespace {

// One count of `user` in a call of its own, the count to store given by
// the Adjust that `make` makes of the user's key and the present time (none:
// the raised count, in place).
template <typename MakeAdjust>
CountAnswer count_with(const char *user, MakeAdjust make)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsRecordedFailure, kAttemptsFile);
    CountAnswer a;
    if (!user) {
        a.error = errno = EINVAL;
        a.why = "no user name";
        return a;
    }
    const std::optional<Adjust> adjust = make(encode_user(user), static_cast<int64_t>(time(nullptr)));
    a.count = update(user, adjust ? &*adjust : nullptr);
    if (a.count < 0) {
        a.error = errno;
        a.why = last_failure();
    }
    return a;
}

} // namespace

CountAnswer count_recorded_failure(const char *user, const FailureSource &source, int64_t interval)
{
    return count_with(user, [&](const std::string &key, int64_t now) -> std::optional<Adjust> {
        return Adjust([&source, user, key, now, interval](int raised) {
            const Recorded r = record_failure(user, key, source, now, interval, raised);
            if (!r.ok)
                return -1;
            // The records are the failures of the interval only when some
            // have dropped out for their age (those that the bound dropped
            // before were older still), and when the bound has not cut the
            // ones left.
            if (r.aged && r.within <= kFailuresPerUser)
                return std::min(raised, static_cast<int>(r.within));
            return raised;
        });
    });
}

namespace {

struct KeyedCount {
    std::string_view key; // in the reader's buffer
    long count;
};

// The counts of the counter file held as `fd`, in file order; lines
// outside the format are left out.  False on a read error (logged).
bool read_counts(LineReader &reader, std::vector<KeyedCount> &out)
{
    std::string_view line;
    while (reader.next(line)) {
        const auto name = name_field(line);
        const auto count = name ? parse_count(line, *name) : std::nullopt;
        if (count)
            out.push_back({*name, *count});
    }
    if (!reader.error())
        return true;
    log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
    return false;
}

} // namespace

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
    std::vector<KeyedCount> counts;
    if (!read_counts(reader, counts)) {
        a.why = last_failure();
        return a;
    }
    for (const KeyedCount &k : counts) {
        StoredCount c;
        decode_user(k.key, c.user);
        c.count = k.count;
        a.counts.push_back(std::move(c));
    }
    a.can_tell = true;
    return a;
}

FailuresAnswer recorded_failures()
{
    CallScope scope;
    const DescriptorLimit fds(kFdsRecordedFailures, kAttemptsFile);
    FailuresAnswer a;
    // The counter file first, then the records, as the lock order has it;
    // both are held until the answer is made, so the two agree.
    OpenResult counts_fd = open_file(File::attempts, O_RDONLY);
    if (!counts_fd) {
        a.can_tell = counts_fd.state == Opened::missing; // no counts, no records that count
        a.why = counts_fd.why;
        return a;
    }
    LineReader counts_reader(counts_fd.fd.get());
    std::vector<KeyedCount> counts;
    if (!read_counts(counts_reader, counts)) {
        a.why = last_failure();
        return a;
    }
    std::map<std::string_view, std::vector<Failure>> records;
    OpenResult fd = open_file(File::failures, O_RDONLY);
    LineReader reader(fd ? fd.fd.get() : -1);
    if (fd) {
        std::string_view line;
        while (reader.next(line))
            if (auto f = parse_failure_line(line))
                records[f->key].push_back(Failure{f->time, {std::move(f->service), std::move(f->host), std::move(f->tty)}});
        if (reader.error()) {
            log_err("failed to read %s: %s", kFailuresFile, std::strerror(errno));
            a.why = last_failure();
            return a;
        }
    } else if (fd.state != Opened::missing) {
        a.why = fd.why;
        return a;
    }
    for (const KeyedCount &k : counts) {
        UserFailures u;
        decode_user(k.key, u.user);
        u.count = k.count;
        if (auto r = records.find(k.key); r != records.end()) {
            const size_t n = std::min(r->second.size(), static_cast<size_t>(std::max(k.count, 0L)));
            u.failures.assign(r->second.end() - static_cast<ptrdiff_t>(n), r->second.end());
        }
        a.users.push_back(std::move(u));
    }
    a.can_tell = true;
    return a;
}

namespace {

// While the caller holds the counter file, whose count of `user` (key
// `key`) has just been raised to `raised`: drops the user's records that
// no longer count and gives the count to store.  The records that count
// are his newest, as many as the attempts counted before this one; those
// beyond them are stale when that count was 0.  With `interval` above 0
// the records that count and are old are subtracted and dropped.  The
// failures file is rewritten only when a record goes; when it cannot be
// read or rewritten, the count stays `raised` (never in an attacker's
// favour).
int age_records(const char *user, const std::string &key, int64_t now, int64_t interval, int raised)
{
    OpenResult fd = open_file(File::failures, O_RDWR);
    if (!fd) {
        if (fd.state == Opened::unreadable)
            log_err("failed to open %s for reading and writing: %s", kFailuresFile, std::strerror(fd.error));
        return raised;
    }
    auto rw = StoreRewrite::begin(fd.fd.get(), File::failures, user, fd.size);
    if (!rw)
        return raised;
    struct Own {
        std::string_view line;
        int64_t time;
    };
    std::vector<Own> own; // the user's whole records, oldest first
    std::string_view line;
    while (rw->next(line)) {
        const auto name = name_field(line);
        if (!name || *name != key) {
            rw->write(line, false);
            continue;
        }
        if (const auto f = parse_failure_line(line))
            own.push_back({line, f->time});
    }
    if (rw->read_error()) {
        log_err("failed to read %s: %s", kFailuresFile, std::strerror(errno));
        return raised;
    }
    const size_t before = static_cast<size_t>(raised - 1); // the attempts counted before this one
    const size_t counting = std::min({own.size(), before, kFailuresPerUser});
    const size_t first = own.size() - counting; // own[first..] count, those before it are stale
    size_t old = 0;
    std::vector<std::string_view> kept;
    for (size_t i = first; i < own.size(); ++i) {
        // As when a failure is counted: one exactly `interval` seconds old
        // no longer counts; one from the future counts until it is old.
        if (interval > 0 && now - own[i].time >= interval)
            ++old;
        else
            kept.push_back(own[i].line);
    }
    if (old == 0 && (first == 0 || before != 0))
        return raised; // nothing goes: the records stay as they are, unwritten
    for (std::string_view k : kept)
        rw->write(k, true);
    if (!rw->commit())
        return raised;
    return raised - static_cast<int>(old);
}

} // namespace

CountAnswer count_attempt(const char *user, int64_t interval)
{
    // Without an interval the records are not read: nothing grows old, and
    // stale ones go with the user's next record.
    return count_with(user, [&](const std::string &key, int64_t now) -> std::optional<Adjust> {
        if (interval <= 0)
            return std::nullopt;
        return Adjust([user, key, now, interval](int raised) { return age_records(user, key, now, interval, raised); });
    });
}

RecordAnswer record_counted_failure(const char *user, const FailureSource &source)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsRecordedFailure, kAttemptsFile);
    RecordAnswer a;
    if (!user) {
        a.error = errno = EINVAL;
        a.why = "no user name";
        return a;
    }
    // The counter file is held while the record is written, so that the
    // count that bounds the user's records is the one in force.
    OpenResult counts_fd = open_file(File::attempts, O_RDONLY);
    if (!counts_fd) {
        a.ok = counts_fd.state == Opened::missing; // no count: nothing to record
        a.error = counts_fd.error;
        a.why = counts_fd.why;
        return a;
    }
    LineReader reader(counts_fd.fd.get());
    std::vector<KeyedCount> counts;
    if (!read_counts(reader, counts)) {
        a.error = errno;
        a.why = last_failure();
        return a;
    }
    const std::string key = encode_user(user);
    long count = 0;
    for (const KeyedCount &k : counts)
        if (k.key == key)
            count = k.count;
    if (count < 1) {
        a.ok = true; // forgotten since it was counted
        return a;
    }
    const int bound = count >= INT_MAX ? INT_MAX : static_cast<int>(count);
    a.ok = record_failure(user, key, source, static_cast<int64_t>(time(nullptr)), 0, bound).ok;
    if (!a.ok) {
        a.error = errno;
        a.why = last_failure();
    }
    return a;
}

} // namespace orvex::store
