// phases.cpp - the phases of a login as one call of the store each
// (store.h): begin_login (preauth), fail_login (authfail), succeed_login
// (authsucc and the account phase) and give_up_login (a handle that ended
// at the prompt).  Each takes the lock file, the counter file and the
// user's records once, in that order, checks the folder once, encodes the
// key once and hands its descriptors down.  The user's line of the counter
// file is read alone where the hint at the head of his records says it is
// (see "the hint" below), the whole file only when the hint does not hold.
//
// What reaches the disk, and why (doc/store.md has the whole argument):
//  - an attempt in flight is an appended line that is never synced: it
//    bounds parallel guesses through the page cache, and a power cut ends
//    every login it could stand for;
//  - a failure raises the counter in place with one fdatasync where that
//    gives the rewrite's bytes, else through the rewrite of the seed's
//    format (its syncs keep the counter whole), and appends its record
//    with one sync;
//  - a good login of a user without failures only drops his attempt's
//    line, unsynced: a line brought back by a power cut is an attempt whose
//    process has gone, given up, never a failure of the counter;
//  - records that age out are dropped durably before the counter is
//    lowered, so that a power cut never has them subtracted twice.
#include "login_lock_codec.h"
#include "attempts.h"
#include "locks.h"
#include "login_lock_store.h"
#include "records.h"
#include "sys_io.h"
#include "write_limits.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::store {

namespace {

// The descriptors a phase holds at once, at most: the lock file, the
// counter file, the user's records, a rewrite's temporary file and the two
// ends of its copy-back (or a folder's sync), and the system log's socket.
constexpr int kFdsLogin = 8;

// The user's line in the counter file held as `fd`.
struct StoredLine {
    bool ok = false;    // read to the end, the user's line in the format
    bool found = false; // the user has a line
    long count = 0;     // the last line's count
    off_t size = 0;     // the bytes read: the file's size, when ok
    CounterScan scan;   // for a raise in place
};

// `at_start`: nothing has read or written through `fd` since it was
// opened, so it stands at offset 0 and needs no lseek.
StoredLine read_count(int fd, off_t size, const char *user, const std::string &key, bool at_start = false)
{
    StoredLine s;
    s.scan = CounterScan(key);
    if (!at_start && sys::lseek(fd, 0, SEEK_SET) != 0) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        return s;
    }
    LineReader reader(fd, 0, size);
    std::string_view line;
    while (reader.next(line)) {
        s.size += static_cast<off_t>(line.size());
        const auto name = name_field(line);
        s.scan.see(line, name);
        if (!name || *name != key)
            continue;
        const auto count = parse_count(line, *name);
        if (!count) {
            log_err("failed to update number of consecutive login attempts for user: %s", user);
            return s;
        }
        s.found = true;
        s.count = *count;
    }
    if (reader.error()) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        return s;
    }
    s.ok = true;
    return s;
}

// Makes the counter file held as `fd` hold `count` for the user (0: no
// line), through the store's rewrite: his lines in place, a new one at the
// end, every other line as it was.  `size_hint`: the file's size as the
// call has just read it whole (read_count), or -1.  `raise`: a failure
// raises the count, and `raise` is the call's reading of the file: the
// digits are overwritten in place where that gives the rewrite's bytes
// (`seen`: the file's fstat since that reading, if the call has one).
enum class Wrote : uint8_t { failed, nothing, in_place, rewritten };

Wrote write_count(int fd, const char *user, const std::string &key, int count, off_t size_hint = -1,
                  const CounterScan *raise = nullptr, const struct stat *seen = nullptr)
{
    if (raise) {
        switch (raise_in_place(fd, *raise, count, seen)) {
        case InPlace::done:
            return Wrote::in_place;
        case InPlace::failed:
            return Wrote::failed;
        case InPlace::not_taken:
            break;
        }
    }
    if (sys::lseek(fd, 0, SEEK_SET) != 0) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        return Wrote::failed;
    }
    std::optional<std::string> updated;
    if (count > 0 && !(updated = checked_line(key, count)))
        return Wrote::failed;
    auto rw = StoreRewrite::begin(fd, File::attempts, user, size_hint);
    if (!rw)
        return Wrote::failed;
    bool found = false;
    std::string_view line;
    while (rw->next(line)) {
        const auto name = name_field(line);
        if (!name)
            continue; // outside the format: dropped by the rewrite
        if (*name != key) {
            rw->write(line, false);
            continue;
        }
        found = true;
        if (updated)
            rw->write(*updated, true);
    }
    if (rw->read_error()) {
        log_err("failed to read %s: %s", kAttemptsFile, std::strerror(errno));
        return Wrote::failed;
    }
    if (!found) {
        if (!updated)
            return Wrote::nothing; // nothing to forget
        rw->keep_old();
        rw->append(*updated);
    }
    return rw->commit() ? Wrote::rewritten : Wrote::failed;
}

CountAnswer not_counted(std::string why = {}, int error = errno)
{
    return CountAnswer{-1, why.empty() ? last_failure() : std::move(why), error};
}

// ---- the hint -------------------------------------------------------------
//
// The counter file is shared by every account, so a login that read it
// whole would pay for every other account's line.  A user's records file
// (which every phase reads anyway) begins with a hint of where his line of
// the counter file is, written by the last phase of his that read or
// changed the counter file, with the counter file's identity as its fstat
// saw it then (device, inode, size, modification and change times).  A
// phase that finds the counter file as the hint names it trusts the hint:
// no line of his is the answer without a read, and his line is read with
// one pread and taken only when it is his line in the store's own form;
// anything else, and any other identity, and the file is read whole.  A
// writer cannot set a change time, and every change of the store's own
// that gives a user a line makes the file longer (the line is appended,
// every old line kept), so a change by anyone else shows as a new
// identity: the cost is one whole read at the next phase of each user.
// What a power cut leaves is argued in doc/store.md: a hint never makes a
// count read lower than the file holds.

// The counter file's identity as fstat sees it now; none when it cannot
// be had or a time does not fit nanoseconds.
std::optional<CounterIdentity> identity_of(int fd, struct stat *seen = nullptr)
{
    struct stat own;
    struct stat &st = seen ? *seen : own;
    if (sys::fstat(fd, &st) != 0)
        return std::nullopt;
    auto ns = [](const struct timespec &t, int64_t &out) {
        return !__builtin_mul_overflow(static_cast<int64_t>(t.tv_sec), int64_t{1000000000}, &out) &&
               !__builtin_add_overflow(out, static_cast<int64_t>(t.tv_nsec), &out);
    };
    CounterIdentity id;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    if (!ns(st.st_mtim, id.mtime_ns) || !ns(st.st_ctim, id.ctime_ns))
        return std::nullopt;
    return id;
}

// The user's line as his hint tells it, for the counter file held as `fd`
// whose identity is `id`; none when the hint is not to be trusted (the file
// is then read whole).
std::optional<StoredLine> hinted_line(int fd, const CounterIdentity &id, const records::Own &own,
                                      const std::string &key)
{
    if (!own.hint || own.hint->id != id || own.hint->where == HintWhere::unknown)
        return std::nullopt;
    const CounterHint &h = *own.hint;
    StoredLine s;
    s.ok = true;
    s.size = static_cast<off_t>(id.size);
    if (h.where == HintWhere::none) {
        s.scan = CounterScan::of_hint(key, s.size, h.whole);
        return s;
    }
    if (h.offset >= id.size)
        return std::nullopt;
    // The line with the byte before it, which must end a line.
    const off_t from = h.offset > 0 ? static_cast<off_t>(h.offset) - 1 : 0;
    char buf[kLineMax + 1];
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(sizeof buf), id.size - from));
    const ssize_t n = sys::pread(fd, buf, want, from);
    if (n <= 0)
        return std::nullopt;
    std::string_view v(buf, static_cast<size_t>(n));
    if (h.offset > 0) {
        if (v.front() != '\n')
            return std::nullopt;
        v.remove_prefix(1);
    }
    const size_t nl = v.find('\n');
    if (nl == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = v.substr(0, nl + 1);
    const auto name = name_field(line);
    const auto count = name && *name == key ? parse_count(line, *name) : std::nullopt;
    if (!count || *count < INT_MIN || *count > INT_MAX || counter_line(key, static_cast<int>(*count)) != line)
        return std::nullopt;
    s.found = true;
    s.count = *count;
    s.scan = CounterScan::of_hint(key, s.size, h.whole, static_cast<off_t>(h.offset), line);
    return s;
}

// The user's line in the counter file `counts` as open_counter() opened it
// (`id` its identity now, when known), from the hint in his records `own`
// when it can be trusted, else read whole; none, `a.count` saying why, when
// it cannot be read.  `at_start` as for read_count().
std::optional<StoredLine> user_line(LoginAnswer &a, const OpenResult &counts, const char *user, const std::string &key,
                                    bool at_start, const std::optional<CounterIdentity> &id,
                                    const records::Own *own)
{
    if (!counts) {
        a.count = not_counted(counts.why, counts.error);
        return std::nullopt;
    }
    if (id && own)
        if (std::optional<StoredLine> hinted = hinted_line(counts.fd.get(), *id, *own, key))
            return hinted;
    StoredLine stored = read_count(counts.fd.get(), counts.size, user, key, at_start);
    if (!stored.ok) {
        a.count = not_counted();
        return std::nullopt;
    }
    return stored;
}

// The hint of the counter file held as `fd` after `wrote`, which `stored`
// describes as it was read: after a raise in place or a rewrite that set
// his count to `count` (the same bytes either way), as
// CounterScan::hint_after_rewrite() tells.  `before`: the identity as
// read, which holds when nothing was written.  None when the identity
// cannot be had.
std::optional<CounterHint> hint_after(int fd, const StoredLine &stored, Wrote wrote, int count,
                                      const std::optional<CounterIdentity> &before)
{
    const std::optional<CounterIdentity> id = wrote == Wrote::nothing ? before : identity_of(fd);
    if (!id)
        return std::nullopt;
    if (wrote == Wrote::rewritten || wrote == Wrote::in_place)
        return stored.scan.hint_after_rewrite(*id, count); // the same bytes, however written
    return stored.scan.hint(*id);
}

int saturated(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

std::atomic<uint64_t> attempts_begun{0};

// The counter file, opened to be changed (made when missing: its lock
// guards the records, so it must be there to be held).
OpenResult open_counter()
{
    OpenResult counts = open_file(File::attempts, O_RDWR | O_CREAT);
    if (counts.state == Opened::unreadable && counts.error == ENOENT) {
        // No store folder yet: the first counted login makes it.
        int error = 0;
        if (std::string why = ensure_folder(&error); !why.empty())
            return OpenResult{Opened::unreadable, UniqueFd(), -1, error, why};
        counts = open_file(File::attempts, O_RDWR | O_CREAT);
    }
    if (!counts && counts.state != Opened::refused) {
        log_err("failed to open %s for reading and writing: %s", kAttemptsFile, std::strerror(counts.error));
        counts.why = last_failure();
    }
    return counts;
}

// The user's records, read while the counter file is held.
records::OwnAnswer open_records(const char *user, std::string_view key, bool create, records::Own &own)
{
    const records::FolderAnswer folder = records::open_folder(true);
    if (folder.state != Opened::usable)
        return records::OwnAnswer{folder.state, folder.why, folder.error};
    return records::read_own(user, key, create, own);
}

// The lock that the count asks for, on the lock file held as `locks`.
// With no lock file yet the lock is made once this hold has ended
// (`deferred`): a lock file made now, while the counter file is held,
// could be taken by another login first, which would then wait for the
// counter file that this one holds.
void lock_out(LoginAnswer &a, const OpenResult &locks, int counter_fd, const char *user, std::string_view key,
              int32_t minutes, bool &deferred)
{
    a.lock_wanted = true;
    if (locks.state == Opened::missing) {
        deferred = true;
        return;
    }
    if (!locks) {
        a.added = AddAnswer{Added::failed, {}, locks.why};
        return;
    }
    a.added = add_lock_held(locks.fd.get(), minutes, user, key, counter_fd);
}

// Runs the phase `held`, then makes the lock it deferred.
template <typename Held>
LoginAnswer with_deferred_lock(const char *user, int32_t minutes, Held held)
{
    bool deferred = false;
    LoginAnswer a = held(deferred);
    if (deferred)
        a.added = add_lock(minutes, user);
    return a;
}

} // namespace

namespace {

LoginAnswer begin_held(const char *user, const LoginRules &rules, bool &deferred)
{
    LoginAnswer a;
    if (!user) {
        a.lock = LockAnswer{Lock::not_locked, false, {}, 0};
        a.count = CountAnswer{-1, "no user name", EINVAL};
        return a;
    }
    const std::string key = encode_user(user);
    OpenResult locks = open_file(File::locks, O_RDWR);
    if (!locks && locks.state != Opened::missing) {
        a.lock = LockAnswer{Lock::cannot_tell, false, locks.why, locks.error};
        return a;
    }
    OpenResult counts = open_counter();
    a.lock = locks ? lookup_held(locks.fd.get(), user, key, a.record, true, counts ? counts.fd.get() : -1,
                                 locks.size)
                   : LockAnswer{Lock::not_locked, false, {}, 0};
    if (a.lock.state != Lock::not_locked)
        return a;
    if (!counts) {
        a.count = not_counted(counts.why, counts.error);
        return a;
    }
    records::Own own;
    if (const records::OwnAnswer r = open_records(user, key, true, own); r.state != Opened::usable) {
        a.count = not_counted(r.why, r.error);
        return a;
    }
    // Without a lock file nothing has used the counter's descriptor since
    // its open (an expired lock's drop would have).
    const std::optional<CounterIdentity> id = identity_of(counts.fd.get());
    const std::optional<StoredLine> line = user_line(a, counts, user, key, !locks, id, &own);
    if (!line)
        return a;
    const StoredLine &stored = *line;
    std::optional<CounterHint> hint;
    if (id)
        hint = stored.scan.hint(*id);
    const int64_t now = clock_now();
    long failures = std::max(stored.count, 0L);
    // The records that count are his newest, as many as his failures; with
    // an interval those as old as it are subtracted and go.  With no
    // failures every record is stale and goes.
    const size_t counting = std::min({own.failures.size(), static_cast<size_t>(failures), kFailuresPerUser});
    const size_t first = own.failures.size() - counting;
    size_t old = 0;
    std::string kept;
    for (size_t i = first; i < own.failures.size(); ++i) {
        if (rules.interval > 0 && now - own.failures[i].time >= rules.interval)
            ++old;
        else
            kept.append(own.failures[i].line);
    }
    size_t given_up_old = 0;
    for (const records::Own::Attempt &t : own.attempts)
        given_up_old += !t.ended && t.aged(now, rules.interval);
    if (old > 0 || given_up_old > 0 || (failures == 0 && !own.failures.empty())) {
        kept += records::open_lines(own, nullptr, now, rules.interval);
        // Durably gone before the counter is lowered: records that a power
        // cut brought back would be subtracted again.
        if (!records::replace(own, kept, old > 0 ? records::Durable::all : records::Durable::none)) {
            if (old > 0) {
                a.count = not_counted();
                return a;
            }
        } else if (old > 0) {
            failures -= static_cast<long>(old);
            const int lowered = static_cast<int>(std::min<long>(failures, INT_MAX));
            const Wrote wrote = write_count(counts.fd.get(), user, key, lowered, stored.size);
            if (wrote == Wrote::failed) {
                a.count = not_counted();
                return a;
            }
            hint = hint_after(counts.fd.get(), stored, wrote, lowered, id);
        }
    }
    // The hint goes with the attempt's line, unsynced: one that a power
    // cut takes away or brings back names a counter file that is no more,
    // or the one it names.
    if (hint)
        records::put_hint(own, *hint);
    const int number = saturated(int64_t{failures} + static_cast<int64_t>(own.open_attempts(now, rules.interval)) + 1);
    a.count.count = number;
    if (number > rules.deny) {
        // deny attempts have been let through: this one is refused, and its
        // password never tested; the lock makes the refusal end.
        lock_out(a, locks, counts.fd.get(), user, key, rules.lock_minutes, deferred);
        return a;
    }
    const AttemptToken token{now, static_cast<int64_t>(::getpid()), ++attempts_begun};
    if (!records::append(own, attempt_line(own.key, AttemptFields{token.time, AttemptMark::begun, token.pid, token.seq}),
                         false)) {
        a.count = not_counted();
        return a;
    }
    a.attempt = token;
    return a;
}

} // namespace

LoginAnswer begin_login(const char *user, const LoginRules &rules)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsLogin, kLockFile);
    return with_deferred_lock(user, rules.lock_minutes,
                              [&](bool &deferred) { return begin_held(user, rules, deferred); });
}

namespace {

// How a failure came about: answered by authfail, or given up at the prompt.
struct FailureKind {
    bool given_up = false; // the attempt's own time is the failure's, no lock is made, and only an open one counts
};

LoginAnswer fail_held(const char *user, const AttemptToken &attempt, int marked, const FailureSource &source,
                      const LoginRules &rules, bool &deferred, FailureKind kind = {})
{
    LoginAnswer a;
    a.lock = LockAnswer{Lock::not_locked, false, {}, 0};
    a.recorded.ok = true;
    if (!user) {
        a.count = CountAnswer{-1, "no user name", errno = EINVAL};
        return a;
    }
    set_counter_logging();
    const std::string key = encode_user(user);
    // The lock file first, for the lock that this failure may make; a lock
    // file that cannot be used does not stop the count.
    OpenResult locks = open_file(File::locks, O_RDWR);
    if (!locks && locks.state == Opened::unreadable) {
        log_err("failed to open %s for reading and writing: %s", kLockFile, std::strerror(locks.error));
        locks.why = last_failure();
    }
    OpenResult counts = open_counter();
    if (locks) {
        // An expired lock goes first, with the count it ended.
        login_lock_record expired{};
        lookup_held(locks.fd.get(), user, key, expired, true, counts ? counts.fd.get() : -1, locks.size);
    }
    if (!counts) {
        a.count = not_counted(counts.why, counts.error);
        return a;
    }
    records::Own own;
    const records::OwnAnswer opened = open_records(user, key, true, own);
    // Without a lock file nothing has used the counter's descriptor since
    // its open (an expired lock's drop would have).
    struct stat seen;
    const std::optional<CounterIdentity> id = identity_of(counts.fd.get(), &seen);
    const std::optional<StoredLine> line =
        user_line(a, counts, user, key, !locks, id, opened.state == Opened::usable ? &own : nullptr);
    if (!line)
        return a;
    const StoredLine &stored = *line;
    if (opened.state != Opened::usable && !attempt) {
        // Counted and recorded together, or neither: the counter never
        // holds a failure whose record could not be written here.
        a.count = not_counted(opened.why, opened.error);
        return a;
    }
    if (kind.given_up) {
        const bool open = opened.state == Opened::usable &&
                          std::any_of(own.attempts.begin(), own.attempts.end(), [&](const records::Own::Attempt &t) {
                              return t.is(attempt.pid, attempt.seq, attempt.time) && !t.ended;
                          });
        if (!open) {
            a.count = CountAnswer{0, {}, 0};
            return a; // answered, or forgotten, since
        }
    }
    const int64_t now = kind.given_up ? attempt.time : clock_now();
    int count = raise_count(stored.found ? stored.count : 0);
    size_t young = 0;
    bool aged = false;
    if (!attempt && rules.interval > 0) {
        // Without a preauth nothing aged the records before: only the
        // failures of the interval count, when older ones have dropped out
        // (and the bound has not cut the ones left).
        for (const records::Own::Record &r : own.failures) {
            if (now - r.time >= rules.interval)
                aged = true;
            else
                ++young;
        }
        if (aged && young + 1 <= kFailuresPerUser)
            count = std::min(count, static_cast<int>(young + 1));
    }
    // One guard over the count's rewrite and the record's write: the
    // signals held off and the file-size limit lifted once for both.
    std::optional<WriteLimits> writes(std::in_place);
    const Wrote wrote = write_count(counts.fd.get(), user, key, count, stored.size, &stored.scan, id ? &seen : nullptr);
    if (wrote == Wrote::failed) {
        // The attempt stays open: counted still, as one in flight or given up.
        a.count = not_counted();
        return a;
    }
    a.count.count = count;
    if (opened.state != Opened::usable) {
        a.recorded = RecordAnswer{false, opened.error, opened.why};
    } else {
        // The new hint goes with the record (and its sync).
        const std::optional<CounterHint> hint = hint_after(counts.fd.get(), stored, wrote, count, id);
        const bool hinted = !hint || records::put_hint(own, *hint);
        const std::string record = failure_line(key, now, source.service, source.host, source.tty);
        std::string ended;
        if (attempt)
            ended = attempt_line(key, AttemptFields{attempt.time, AttemptMark::ended, attempt.pid, attempt.seq});
        // The user keeps his newest records, no more than the bound and his
        // count; the file is made anew when some go (or it has grown with
        // attempts), else the record is appended.
        const size_t keep = std::min(kFailuresPerUser, static_cast<size_t>(count)) - 1;
        size_t whole = 0;
        for (const records::Own::Record &r : own.failures)
            whole += !(aged && now - r.time >= rules.interval);
        bool ok;
        // A hint that could not go over one at the head of the file goes in
        // with the file made anew.
        if (whole > keep || aged || own.content.size() > 16384 || !hinted) {
            std::string content;
            size_t skip = whole > keep ? whole - keep : 0;
            for (const records::Own::Record &r : own.failures) {
                if (aged && now - r.time >= rules.interval)
                    continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                content.append(r.line);
            }
            AttemptFields ending{attempt.time, AttemptMark::ended, attempt.pid, attempt.seq};
            content += records::open_lines(own, attempt ? &ending : nullptr, now, 0);
            content += record;
            ok = records::replace(own, content, records::Durable::content);
        } else {
            ok = records::append(own, ended + record, true);
        }
        if (!ok)
            a.recorded = RecordAnswer{false, errno, last_failure()};
    }
    writes.reset();
    if (!kind.given_up && (marked != 0 ? marked : count) >= rules.deny)
        lock_out(a, locks, counts.fd.get(), user, key, rules.lock_minutes, deferred);
    return a;
}

} // namespace

LoginAnswer fail_login(const char *user, const AttemptToken &attempt, int marked, const FailureSource &source,
                       const LoginRules &rules)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsLogin, kLockFile);
    return with_deferred_lock(user, rules.lock_minutes, [&](bool &deferred) {
        return fail_held(user, attempt, marked, source, rules, deferred);
    });
}

LoginAnswer succeed_login(const char *user, const AttemptToken &attempt, bool forget, bool check_lock)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsLogin, kLockFile);
    LoginAnswer a;
    a.forgot = a.forgot_records = RemoveAnswer{Removed::none, {}, Opened::usable, 0};
    if (!user) {
        a.lock = LockAnswer{Lock::not_locked, false, {}, 0};
        return a;
    }
    const std::string key = encode_user(user);
    OpenResult locks;
    if (check_lock) {
        locks = open_file(File::locks, O_RDWR);
        if (!locks && locks.state != Opened::missing) {
            a.lock = LockAnswer{Lock::cannot_tell, false, locks.why, locks.error};
            return a;
        }
    }
    OpenResult counts;
    if (forget)
        counts = open_counter();
    a.lock = locks ? lookup_held(locks.fd.get(), user, key, a.record, true, counts ? counts.fd.get() : -1,
                                 locks.size)
                   : LockAnswer{Lock::not_locked, false, {}, 0};
    if (a.lock.state != Lock::not_locked || !forget)
        return a;
    if (!counts) {
        a.forgot = RemoveAnswer{Removed::failed, counts.why, counts.state, counts.error};
        return a;
    }
    records::Own own;
    const records::OwnAnswer r = open_records(user, key, false, own);
    const bool has_records = r.state == Opened::usable;
    // Without a lock file nothing has used the counter's descriptor since
    // its open.
    const std::optional<CounterIdentity> id = identity_of(counts.fd.get());
    StoredLine stored;
    if (std::optional<StoredLine> hinted = id && has_records ? hinted_line(counts.fd.get(), *id, own, key) : std::nullopt)
        stored = std::move(*hinted);
    else
        stored = read_count(counts.fd.get(), counts.size, user, key, !locks);
    Wrote wrote = Wrote::nothing;
    if (!stored.ok)
        a.forgot = RemoveAnswer{Removed::failed, last_failure(), Opened::usable, errno};
    else if (stored.found)
        a.forgot = (wrote = write_count(counts.fd.get(), user, key, 0, stored.size)) != Wrote::failed
                       ? RemoveAnswer{Removed::removed, {}, Opened::usable, 0}
                       : RemoveAnswer{Removed::failed, last_failure(), Opened::usable, errno};
    if (a.forgot.state == Removed::failed)
        return a; // the records stay with the count they stand behind
    if (r.state == Opened::missing)
        return a;
    if (!has_records) {
        a.forgot_records = RemoveAnswer{Removed::failed, r.why, r.state, r.error};
        return a;
    }
    // The hint stays with the attempts kept: after a forget, he has no line.
    if (const std::optional<CounterHint> hint = id ? hint_after(counts.fd.get(), stored, wrote, 0, id) : std::nullopt)
        records::put_hint(own, *hint);
    const AttemptFields ending{attempt.time, AttemptMark::ended, attempt.pid, attempt.seq};
    const std::string kept = records::in_flight_lines(own, attempt ? &ending : nullptr);
    if (own.holds(kept))
        return a;
    // Unsynced: what a power cut may bring back is forgotten failures
    // beyond a count that is gone, and this attempt, whose process has
    // gone then too.
    a.forgot_records = records::replace(own, kept, records::Durable::none)
                           ? RemoveAnswer{own.failures.empty() ? Removed::none : Removed::removed, {}, Opened::usable, 0}
                           : RemoveAnswer{Removed::failed, last_failure(), Opened::usable, errno};
    return a;
}

void give_up_login(const char *user, const AttemptToken &attempt, const FailureSource &source)
{
    CallScope scope;
    const DescriptorLimit fds(kFdsLogin, kLockFile);
    if (!user || !attempt)
        return;
    bool deferred = false;
    fail_held(user, attempt, 0, source, LoginRules{}, deferred, FailureKind{true});
}

} // namespace orvex::store
