// attempts.cpp - the counter of consecutive failed logins in
// /var/db/login-attempts: counting one, and reading the counts and the
// records of recent failures behind them.
#include "line_reader.h"
#include "login_lock_codec.h"
#include "attempts.h"
#include "removal.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "records.h"
#include "sys_io.h"
#include "write_limits.h"

#include "platform/event_logging.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace orvex::store {

namespace {

// The mode of the event logger for the counter's events.
constexpr int kLoggingMode = 2;

} // namespace

int raise_count(long stored)
{
    // Counts below 1 lie outside the format; they count as none before this
    // failure.  The count saturates at the largest int.
    if (stored < 1)
        return 1;
    if (stored >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(stored) + 1;
}

std::optional<std::string> checked_line(const std::string &key, int count)
{
    std::string line = counter_line(key, count);
    if (fits_line(line))
        return line;
    errno = ENAMETOOLONG;
    log_err("failed to write to %s: %s", kAttemptsFile, std::strerror(errno));
    return std::nullopt;
}

void set_counter_logging() { logging_set_mode(kLoggingMode); }

void CounterScan::see(std::string_view line, std::optional<std::string_view> name)
{
    // A line the rewrite would drop (no separator), one beyond the limit,
    // or a last line without its newline: the file is left to the rewrite.
    junk_ |= !name;
    long_ |= !fits_line(line);
    torn_end_ = line.back() != '\n';
    if (name && *name == key_) {
        ++own_lines_;
        own_at_ = end_;
        own_.assign(line);
    }
    end_ += static_cast<off_t>(line.size());
}

CounterScan CounterScan::of_hint(std::string_view key, off_t size, bool whole, off_t offset, std::string_view line)
{
    CounterScan s(key);
    s.end_ = size;
    s.junk_ = s.torn_end_ = !whole; // what is not whole, unknown how: the worst
    if (offset >= 0) {
        s.own_lines_ = 1;
        s.own_at_ = offset;
        s.own_.assign(line);
    }
    return s;
}

CounterHint CounterScan::hint(const CounterIdentity &id) const
{
    CounterHint h;
    h.id = id;
    h.whole = whole();
    if (id.size != end_ || own_lines_ > 1)
        h.where = HintWhere::unknown;
    else if (own_lines_ == 1) {
        h.where = HintWhere::at;
        h.offset = own_at_;
    } else
        h.where = HintWhere::none;
    return h;
}

CounterHint CounterScan::hint_after_rewrite(const CounterIdentity &id, int count) const
{
    CounterHint h;
    h.id = id;
    if (count <= 0) {
        // Every line of his went, and every line without a separator.
        h.where = HintWhere::none;
        h.whole = !long_ && !torn_end_;
        return h;
    }
    const int64_t line = static_cast<int64_t>(counter_line(key_, count).size());
    if (whole() && own_lines_ == 1 && id.size == end_ + line - static_cast<int64_t>(own_.size())) {
        h.where = HintWhere::at; // nothing before it dropped
        h.offset = own_at_;
        h.whole = true;
    } else if (whole() && own_lines_ == 0 && id.size == end_ + line) {
        h.where = HintWhere::at; // appended: every old line kept
        h.offset = end_;
        h.whole = true;
    }
    return h;
}

std::optional<CounterScan::Overwrite> CounterScan::overwrite_for(int count) const
{
    if (count < 0)
        return std::nullopt;
    const std::string raised = counter_line(key_, count);
    Overwrite w;
    if (own_lines_ == 0) {
        // His first line goes at the end of the file, every old line kept
        // as it stands (the rewrite keeps even those it would otherwise
        // drop): the bytes of the rewrite, unless the last line has no
        // newline for the new one to follow.
        if (torn_end_ || !fits_line(raised))
            return std::nullopt;
        w = Overwrite{end_, raised, {}, true};
    } else {
        if (!whole() || own_lines_ != 1)
            return std::nullopt;
        // The store's own form: the count as %d writes it ("0x4", " 4", "04"
        // are read as counts too, but a rewrite would write them anew).
        const std::optional<long> stored = parse_count(own_, key_);
        if (!stored || *stored < INT_MIN || *stored > INT_MAX ||
            counter_line(key_, static_cast<int>(*stored)) != own_)
            return std::nullopt;
        const bool last = own_at_ + static_cast<off_t>(own_.size()) == end_;
        if (raised.size() != own_.size() && !(last && raised.size() > own_.size()))
            return std::nullopt; // a digit more (or a sign less) moves every line after it
        size_t first = 0;
        while (first < own_.size() && raised[first] == own_[first])
            ++first;
        size_t last_byte = raised.size();
        if (raised.size() == own_.size()) {
            if (first == raised.size())
                return std::nullopt; // nothing to change
            while (raised[last_byte - 1] == own_[last_byte - 1])
                --last_byte;
        }
        // His line is the file's last when it grows: only the file's end
        // moves.
        w = Overwrite{own_at_ + static_cast<off_t>(first), raised.substr(first, last_byte - first),
                      own_.substr(first, std::min(last_byte, own_.size()) - first), raised.size() != own_.size()};
    }
    const off_t end = w.offset + static_cast<off_t>(w.bytes.size());
    if (w.offset / kSectorBytes != (end - 1) / kSectorBytes)
        return std::nullopt; // across two pieces: a power cut could keep one
    return w;
}

InPlace raise_in_place(int fd, const CounterScan &scan, int count, const struct stat *seen)
{
    const std::optional<CounterScan::Overwrite> w = scan.overwrite_for(count);
    if (!w)
        return InPlace::not_taken;
    // The file as it was read, of the mode the rewrite would leave.
    struct stat st;
    if (seen)
        st = *seen;
    else if (sys::fstat(fd, &st) != 0)
        return InPlace::not_taken;
    if (st.st_size != scan.size() || (st.st_mode & 07777) != kStoreMode)
        return InPlace::not_taken;
    // One write of a few bytes within the file (the old digits put back is
    // another): only the file-size limit to mind.
    const off_t end = w->offset + static_cast<off_t>(w->bytes.size());
    WriteLimits held(end);
    // A write the file-size limit could cut short would leave a part of the
    // line behind it: the rewrite, which fails whole, takes it instead.
    if (!held.covers(end))
        return InPlace::not_taken;
    // The modification time is left to the kernel: an overwrite of digits
    // moves no line and gives nobody one, so a hint that names the file as
    // it was before still tells where each line is.
    const bool new_line = w->grows && w->old.empty();
    // A line that grows at the end, or a new one, moves the file's end:
    // fdatasync keeps the new size with the bytes.  A new line gives a user
    // a line, so the file's modification time moves on as a rewrite's does
    // (a hint that he has none must never match the file again).
    // The first line of an empty file: the file's name may not be on disk
    // yet (the open that found it may have made it), so the folder is
    // synced too, as the rewrite's would be.
    if (sys::pwrite_all(fd, w->bytes.data(), w->bytes.size(), w->offset) &&
        (!new_line || (advance_mtime(fd, st), true)) && sys::fdatasync(fd) == 0 &&
        (w->offset > 0 || sync_folder(kStoreDir)))
        return InPlace::done;
    const int error = errno;
    held.failed();
    // The old bytes back, as a copy-back that fails puts the old content
    // back: the call reports the count not raised.
    // Synced, as far as the disk lets it: a failed sync may have left the
    // new bytes to reach the disk later.
    sys::pwrite_all(fd, w->old.data(), w->old.size(), w->offset);
    if (w->grows)
        sys::ftruncate(fd, scan.size());
    sys::fdatasync(fd);
    log_err("failed to write to %s: %s", kAttemptsFile, std::strerror(error));
    errno = error;
    return InPlace::failed;
}

namespace {

// Counts one failed login of `user`: the user's line raised where it
// stands, or a line of 1 at the end for a user without one.  The new
// count, or -1 (logged).
int raise_stored_count(const char *user)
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
    CounterScan scan(key);
    std::string_view line;
    while (rw->next(line)) {
        auto name = name_field(line);
        scan.see(line, name);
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
        // separator included): in place where it stays within one piece,
        // else through the same rewrite, so that a power cut never leaves
        // it torn.
        rw->keep_old();
        result = 1;
        const auto last = checked_line(key, result);
        if (!last)
            return -1;
        if (const InPlace in_place = raise_in_place(fd.fd.get(), scan, result); in_place != InPlace::not_taken)
            return in_place == InPlace::done ? result : -1;
        rw->append(*last);
        return rw->commit() ? result : -1;
    }
    if (const InPlace in_place = raise_in_place(fd.fd.get(), scan, result); in_place != InPlace::not_taken)
        return in_place == InPlace::done ? result : -1;
    return rw->commit() ? result : -1;
}

} // namespace

CountAnswer count_failure(const char *user)
{
    CallScope scope;
    const DescriptorLimit fds(LOGIN_LOCK_FDS_UPDATE, kAttemptsFile);
    CountAnswer a;
    a.count = raise_stored_count(user);
    if (a.count < 0) {
        a.error = errno;
        a.why = user ? last_failure() : "no user name";
    }
    return a;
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
    const DescriptorLimit fds(LOGIN_LOCK_FDS_QUERY + 1, kAttemptsFile);
    FailuresAnswer a;
    // The counter file is held until the answer is made: its lock guards
    // the records, so the two agree.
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
    records::AllAnswer all = records::read_all();
    if (!all.can_tell) {
        a.why = all.why;
        return a;
    }
    std::map<std::string_view, std::vector<Failure> *> by_key;
    for (auto &[key, failures] : all.users)
        by_key[key] = &failures;
    for (const KeyedCount &k : counts) {
        UserFailures u;
        decode_user(k.key, u.user);
        u.count = k.count;
        if (auto r = by_key.find(k.key); r != by_key.end()) {
            const std::vector<Failure> &f = *r->second;
            const size_t n = std::min(f.size(), static_cast<size_t>(std::max(k.count, 0L)));
            u.failures.assign(f.end() - static_cast<ptrdiff_t>(n), f.end());
        }
        a.users.push_back(std::move(u));
    }
    a.can_tell = true;
    return a;
}

} // namespace orvex::store
