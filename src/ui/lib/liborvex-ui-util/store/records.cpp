// records.cpp - the failure records' folder and files (records.h): the
// names of the files, the folder's check and creation, the one migration of
// the old single records file, reading a user's records, appending to them
// and replacing them, and reading every user's for an operator.
#include "records.h"
#include "line_reader.h"
#include "login_lock_store.h"
#include "sys_io.h"
#include "write_limits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::store::records {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK;

std::string join(const char *dir, std::string_view name)
{
    std::string path(dir);
    path += '/';
    path += name;
    return path;
}

// Whether the process `pid` may still answer its attempt.  A process that
// cannot be signalled for want of rights exists too; a pid taken again by
// another process keeps an attempt in flight (counted) until that one ends.
bool alive(int64_t pid)
{
    if (pid == ::getpid())
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Reads all of `fd` from its start into `out`.
bool read_whole(int fd, off_t size, std::string &out)
{
    out.clear();
    out.resize(size > 0 ? static_cast<size_t>(size) + 1 : 256);
    size_t have = 0;
    for (;;) {
        if (have == out.size())
            out.resize(out.size() * 2);
        const size_t want = out.size() - have;
        const ssize_t n = sys::pread(fd, out.data() + have, want, static_cast<off_t>(have));
        if (n < 0)
            return false;
        have += static_cast<size_t>(n);
        // A regular file reads short only at its end.
        if (n == 0 || static_cast<size_t>(n) < want)
            break;
    }
    out.resize(have);
    return true;
}

// The lines of `content`, each with its newline (the last may lack it).
template <typename Visit>
void each_line(std::string_view content, Visit visit)
{
    while (!content.empty()) {
        const size_t nl = content.find('\n');
        const size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
        visit(content.substr(0, end));
        content.remove_prefix(end);
    }
}

// Parses `own.content` into its hint, records and attempts.
void parse(Own &own)
{
    own.failures.clear();
    own.attempts.clear();
    own.hint.reset();
    own.head = 0;
    own.hint_line.clear();
    const size_t width = hint_width(own.key);
    const std::string_view content = own.content;
    if (content.size() >= width && content[width - 1] == '\n' && content.substr(0, own.key.size()) == own.key &&
        content.substr(own.key.size(), 2) == "|=" && content.substr(0, width - 1).find('\n') == std::string_view::npos) {
        own.head = width;
        own.hint = parse_hint_line(content.substr(0, width), own.key);
        if (own.hint)
            own.hint_line.assign(content.substr(0, width));
    }
    each_line(own.body(), [&](std::string_view line) {
        const auto name = name_field(line);
        if (!name || *name != own.key)
            return; // torn, malformed or not his: in no answer
        if (const auto f = parse_failure_line(line)) {
            own.failures.push_back({line, f->time});
            return;
        }
        const auto a = parse_attempt_line(line, own.key);
        if (!a)
            return;
        if (a->mark == AttemptMark::begun) {
            own.attempts.push_back({*a, false, false});
            return;
        }
        for (Own::Attempt &b : own.attempts)
            if (b.is(a->pid, a->seq, a->time)) {
                (a->mark == AttemptMark::ended ? b.ended : b.given_up) = true;
                break;
            }
    });
    for (Own::Attempt &b : own.attempts)
        if (!b.ended && !b.given_up && !alive(b.begun.pid))
            b.given_up = true; // its process has gone without an answer
}

// Removes the folder `dir` that a migration cut short left, with its files.
bool remove_folder(const char *dir)
{
    if (DIR *d = sys::opendir(dir)) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                sys::unlink(join(dir, e->d_name).c_str());
        ::closedir(d);
    }
    return sys::rmdir(dir) == 0 || errno == ENOENT;
}

FolderAnswer folder_failed(std::string why, int error = errno)
{
    log_err("%s", why.c_str());
    return FolderAnswer{Opened::unreadable, last_failure(), error};
}

// Writes `content` as the new file `path` (mode 0600) and syncs it.
bool write_new(const char *path, std::string_view content)
{
    UniqueFd fd(sys::open(path, O_WRONLY | O_CREAT | O_EXCL | kSafeOpen, kStoreMode));
    return fd && sys::write_all(fd.get(), content.data(), content.size()) && sys::fsync(fd.get()) == 0;
}

// Takes the records of the old single records file, held as `old`, into a
// new folder: built complete under a name of its own, synced, then given
// the folder's name, and only then the old file goes.  A power cut before
// the rename leaves the old file, and the migration runs again.
FolderAnswer migrate(OpenResult &old)
{
    std::map<std::string, std::string> by_key; // key -> its whole records, in order
    LineReader reader(old.fd.get(), 0, old.size);
    for (std::string_view line; reader.next(line);)
        if (const auto f = parse_failure_line(line))
            by_key[std::string(f->key)].append(line);
    if (reader.error())
        return folder_failed(std::string("failed to read ") + kFailuresFile + ": " + std::strerror(errno));
    if (!remove_folder(kFolderTemp) || ::mkdir(kFolderTemp, kFolderMode) != 0)
        return folder_failed(std::string("cannot create ") + kFolderTemp + ": " + std::strerror(errno));
    for (const auto &[key, lines] : by_key) {
        std::string name;
        decode_user(key, name);
        if (encode_user(name.c_str()) != key)
            continue; // a key that stands for no name of ours
        if (!write_new(join(kFolderTemp, file_name(name.c_str())).c_str(), lines))
            return folder_failed(std::string("failed to write to ") + kFolderTemp + ": " + std::strerror(errno));
    }
    if (!sync_folder(kFolderTemp) || ::rename(kFolderTemp, kFolder) != 0 || !sync_folder(kStoreDir))
        return folder_failed(std::string("cannot make ") + kFolder + ": " + std::strerror(errno));
    if (sys::unlink(kFailuresFile) == 0)
        sync_folder(kStoreDir);
    return FolderAnswer{Opened::usable, {}, 0};
}

FolderAnswer make_folder()
{
    // The old file is opened as every store file is (its checks, and the
    // completion of a rewrite of it that was cut short).
    OpenResult old = open_file(File::failures, O_RDWR);
    if (old)
        return migrate(old);
    if (old.state != Opened::missing)
        return FolderAnswer{old.state, old.why, old.error};
    if (::mkdir(kFolder, kFolderMode) != 0 && errno != EEXIST)
        return folder_failed(std::string("cannot create ") + kFolder + ": " + std::strerror(errno));
    // Its name on disk before a record in it is counted on.
    if (!sync_folder(kStoreDir))
        return folder_failed(std::string("cannot sync ") + kStoreDir + ": " + std::strerror(errno));
    return FolderAnswer{Opened::usable, {}, 0};
}

} // namespace

std::string file_name(const char *user)
{
    const size_t n = strnlen(user, kKeyNameBytes);
    std::string name;
    name.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(user[i]);
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    return name;
}

std::optional<std::string> user_of(std::string_view name)
{
    if (name.empty() || name.size() % 2 || name.size() > 2 * kKeyNameBytes)
        return std::nullopt;
    std::string user;
    for (size_t i = 0; i < name.size(); i += 2) {
        const char *hi = std::strchr(kHex, name[i]), *lo = std::strchr(kHex, name[i + 1]);
        if (!name[i] || !name[i + 1] || !hi || !lo)
            return std::nullopt;
        const char c = static_cast<char>(((hi - kHex) << 4) | (lo - kHex));
        if (c == '\0')
            return std::nullopt;
        user += c;
    }
    return user;
}

FolderAnswer open_folder(bool create)
{
    std::string why;
    if (!store_folder_sound(why))
        return FolderAnswer{Opened::refused, why, EPERM};
    struct stat st;
    if (::lstat(kFolder, &st) != 0) {
        if (errno != ENOENT)
            return folder_failed(std::string("cannot examine ") + kFolder + ": " + std::strerror(errno));
        if (!create)
            return FolderAnswer{Opened::missing, {}, ENOENT};
        FolderAnswer made = make_folder();
        if (made.state != Opened::usable)
            return made;
        if (::lstat(kFolder, &st) != 0)
            return folder_failed(std::string("cannot examine ") + kFolder + ": " + std::strerror(errno));
    }
    std::string fault = S_ISLNK(st.st_mode) ? std::string("refusing ") + kFolder + ": it is a symbolic link"
                                            : store_folder_fault(kFolder, st);
    if (!fault.empty()) {
        log_once(LOG_ERR, "%s", fault.c_str());
        return FolderAnswer{Opened::refused, fault, EPERM};
    }
    return FolderAnswer{Opened::usable, {}, 0};
}

size_t Own::open_attempts(int64_t now, int64_t interval) const
{
    size_t n = 0;
    for (const Attempt &a : attempts) {
        if (!a.ended && !a.aged(now, interval))
            ++n;
    }
    return n;
}

OwnAnswer read_own(const char *user, std::string_view key, bool create, Own &own)
{
    own.key = key;
    own.path = join(kFolder, file_name(user));
    OpenResult r = open_checked_file(own.path.c_str(), O_RDWR | (create ? O_CREAT : 0), kStoreMode);
    if (r.state == Opened::missing)
        return OwnAnswer{Opened::missing, {}, ENOENT};
    if (!r) {
        if (r.state == Opened::unreadable && r.why.empty())
            r.why = "cannot open " + own.path + ": " + std::strerror(r.error);
        return OwnAnswer{r.state, r.why, r.error};
    }
    own.fd = std::move(r.fd);
    if (!read_whole(own.fd.get(), r.size, own.content)) {
        const int error = errno;
        log_err("failed to read %s: %s", own.path.c_str(), std::strerror(error));
        return OwnAnswer{Opened::unreadable, last_failure(), error};
    }
    parse(own);
    return OwnAnswer{Opened::usable, {}, 0};
}

bool append(Own &own, std::string_view text, bool sync)
{
    std::string out;
    if (!own.content.empty() && own.content.back() != '\n')
        out += '\n'; // a torn last line stays a line of its own
    out.append(text);
    const off_t at = static_cast<off_t>(own.content.size());
    WriteLimits held(at + static_cast<off_t>(out.size())); // one write: only the file-size limit to mind
    if (!sys::pwrite_all(own.fd.get(), out.data(), out.size(), at) ||
        (sync && sys::fsync(own.fd.get()) != 0)) {
        held.failed();
        log_err("failed to write to %s: %s", own.path.c_str(), std::strerror(errno));
        return false;
    }
    own.content += out;
    return true;
}

bool Own::holds(std::string_view lines) const
{
    return head == hint_line.size() && content.size() == head + lines.size() &&
           std::string_view(content).substr(0, head) == hint_line && body() == lines;
}

bool replace(Own &own, std::string_view body, Durable durable)
{
    std::string content = own.hint_line;
    content.append(body);
    if (durable == Durable::none && own.content.size() >= content.size() &&
        std::string_view(own.content).substr(0, content.size()) == content) {
        // What the file begins with (its hint, or nothing): cut in place (a
        // good login drops its attempt's line and keeps the hint).  A
        // truncation grows no file: no limit to reach, no guard.
        if (own.content.size() > content.size() &&
            sys::ftruncate(own.fd.get(), static_cast<off_t>(content.size())) != 0) {
            log_err("failed to write to %s: %s", own.path.c_str(), std::strerror(errno));
            return false;
        }
        own.content.resize(content.size());
        return true;
    }
    WriteLimits held;
    auto failed = [&](const char *path) {
        held.failed();
        log_err("failed to write to %s: %s", path, std::strerror(errno));
        return false;
    };
    // A new file under its name, never the old one rewritten in place: a
    // power cut then leaves the old content or the new, not blocks of both.
    const std::string temp = own.path + "+";
    if (sys::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return failed(temp.c_str());
    UniqueFd fd(sys::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kSafeOpen, kStoreMode));
    if (!fd || !sys::write_all(fd.get(), content.data(), content.size()) || (durable != Durable::none && sys::fsync(fd.get()) != 0)) {
        sys::unlink(temp.c_str());
        return failed(temp.c_str());
    }
    if (::rename(temp.c_str(), own.path.c_str()) != 0) {
        sys::unlink(temp.c_str());
        return failed(own.path.c_str());
    }
    own.fd = std::move(fd);
    own.content = std::move(content);
    own.head = own.hint_line.size();
    if (durable == Durable::all && !sync_folder(kFolder))
        return failed(kFolder);
    return true;
}

bool put_hint(Own &own, const CounterHint &hint)
{
    std::string line = hint_line(own.key, hint);
    if (own.head != line.size() && !own.content.empty()) {
        own.hint_line = std::move(line); // for the next replace()
        return false;
    }
    if (own.head == line.size() && own.hint_line == line)
        return true;
    WriteLimits held(static_cast<off_t>(line.size())); // one write: only the file-size limit to mind
    if (!sys::pwrite_all(own.fd.get(), line.data(), line.size(), 0)) {
        held.failed();
        own.hint_line.clear();
        return false;
    }
    own.content.replace(0, own.head, line);
    own.head = line.size();
    own.hint_line = std::move(line);
    own.hint = hint;
    return true;
}

std::string open_lines(const Own &own, const AttemptFields *ending, int64_t now, int64_t interval)
{
    std::string out;
    for (const Own::Attempt &a : own.attempts) {
        if (a.ended || a.aged(now, interval) || (ending && a.is(ending->pid, ending->seq, ending->time)))
            continue;
        out += attempt_line(own.key, a.begun);
        if (a.given_up)
            out += attempt_line(own.key, AttemptFields{a.begun.time, AttemptMark::given_up, a.begun.pid, a.begun.seq});
    }
    return out;
}

std::string in_flight_lines(const Own &own, const AttemptFields *ending)
{
    std::string out;
    for (const Own::Attempt &a : own.attempts) {
        if (a.ended || a.given_up || (ending && a.is(ending->pid, ending->seq, ending->time)))
            continue;
        out += attempt_line(own.key, a.begun);
    }
    return out;
}

namespace {

// Calls `visit(user, own)` for every records file of the folder.  False,
// `why` set, when the folder or a file cannot be read.
template <typename Visit>
bool each_file(std::string &why, Visit visit)
{
    DIR *d = sys::opendir(kFolder);
    if (!d) {
        if (errno == ENOENT)
            return true;
        why = std::string("cannot read ") + kFolder + ": " + std::strerror(errno);
        log_err("%s", why.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(d))
        if (user_of(e->d_name))
            names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string user = *user_of(name);
        Own own;
        const OwnAnswer a = read_own(user.c_str(), encode_user(user.c_str()), false, own);
        if (a.state == Opened::missing)
            continue;
        if (a.state != Opened::usable) {
            why = a.why;
            return false;
        }
        if (!visit(user, own)) {
            why = last_failure();
            return false;
        }
    }
    return true;
}

} // namespace

AllAnswer read_all()
{
    AllAnswer a;
    const FolderAnswer folder = open_folder(false);
    if (folder.state == Opened::missing) {
        // Not made yet: the old file, if it is still there, holds them.
        OpenResult old = open_file(File::failures, O_RDONLY);
        if (old.state == Opened::missing) {
            a.can_tell = true;
            return a;
        }
        if (!old) {
            a.why = old.why.empty() ? std::string("cannot read ") + kFailuresFile : old.why;
            return a;
        }
        std::map<std::string, std::vector<Failure>> by_key;
        LineReader reader(old.fd.get(), 0, old.size);
        for (std::string_view line; reader.next(line);)
            if (auto f = parse_failure_line(line))
                by_key[std::string(f->key)].push_back(
                    Failure{f->time, {std::move(f->service), std::move(f->host), std::move(f->tty)}});
        if (reader.error()) {
            a.why = std::string("cannot read ") + kFailuresFile;
            return a;
        }
        a.users.assign(by_key.begin(), by_key.end());
        a.can_tell = true;
        return a;
    }
    if (folder.state != Opened::usable) {
        a.why = folder.why;
        return a;
    }
    a.can_tell = each_file(a.why, [&](const std::string &, Own &own) {
        std::vector<Failure> failures;
        for (const Own::Record &r : own.failures)
            if (auto f = parse_failure_line(r.line))
                failures.push_back(Failure{f->time, {std::move(f->service), std::move(f->host), std::move(f->tty)}});
        if (!failures.empty())
            a.users.emplace_back(own.key, std::move(failures));
        return true;
    });
    return a;
}

namespace {

// Forgets the records of `own`: true when it changed, false when there was
// nothing to forget; `ok` false when it could not be rewritten.
bool forget_own(Own &own, bool &ok)
{
    const std::string kept = in_flight_lines(own, nullptr);
    if (own.failures.empty() && kept.size() == own.body().size())
        return false;
    // Forgotten records that a power cut brings back lie beyond a count
    // that is gone too, and count for nothing.  The hint goes with them: it
    // names the counter file as it was before the count went.
    own.hint_line.clear();
    ok = replace(own, kept, Durable::none);
    return true;
}

} // namespace

RemoveAnswer forget_user(const char *user)
{
    const FolderAnswer folder = open_folder(true);
    if (folder.state != Opened::usable)
        return RemoveAnswer{Removed::failed, folder.why, folder.state, folder.error};
    Own own;
    const OwnAnswer r = read_own(user, encode_user(user), false, own);
    if (r.state == Opened::missing)
        return RemoveAnswer{Removed::none, {}, Opened::usable, 0};
    if (r.state != Opened::usable)
        return RemoveAnswer{Removed::failed, r.why, r.state, r.error};
    bool ok = true;
    if (!forget_own(own, ok))
        return RemoveAnswer{Removed::none, {}, Opened::usable, 0};
    return ok ? RemoveAnswer{Removed::removed, {}, Opened::usable, 0}
              : RemoveAnswer{Removed::failed, last_failure(), Opened::usable, errno};
}

RemoveAnswer forget_keys(const std::function<bool(std::string_view key)> &drop)
{
    const FolderAnswer folder = open_folder(true);
    if (folder.state != Opened::usable)
        return RemoveAnswer{folder.state == Opened::missing ? Removed::none : Removed::failed, folder.why,
                            folder.state, folder.error};
    size_t dropped = 0;
    std::string why;
    const bool read = each_file(why, [&](const std::string &, Own &own) {
        if (!drop(own.key))
            return true;
        bool ok = true;
        dropped += forget_own(own, ok);
        return ok;
    });
    if (!read)
        return RemoveAnswer{Removed::failed, why, Opened::usable, errno};
    return RemoveAnswer{dropped ? Removed::removed : Removed::none, {}, Opened::usable, 0};
}

} // namespace orvex::store::records
