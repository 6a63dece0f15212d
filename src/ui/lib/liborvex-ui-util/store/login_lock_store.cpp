// login_lock_store.cpp - the store's log lines, the check of its folder,
// the locked open and recovery, appending and the rewrite through a
// temporary file: the one implementation of each that all store
// operations use.
#include "login_lock_store.h"
#include "sys_io.h"
#include "write_limits.h"

#include "log_text.h"
#include "platform/file_copy.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orvex::store {

// ---- one call and its log lines -------------------------------------------

namespace {

// The state of the current call (CallScope): its depth, the lines it has
// logged once, whether the folder has been found sound, the effective uid
// that owns the store (asked once: a store call never changes it), its
// last failure (as logged: escaped, so up to four bytes for each of a
// line's).
// Per thread: calls on different threads are different calls.
constexpr size_t kOnceMax = 16;
constexpr size_t kLogLineMax = 512; // a line as formatted, its NUL included
struct CallState {
    int depth = 0;
    size_t once_count = 0;
    uint64_t once[kOnceMax];
    bool folder_sound = false;
    bool euid_known = false;
    uid_t euid = 0;
    char last_failure[4 * kLogLineMax] = "";
};
thread_local CallState call;

uint64_t hash_of(const char *text) noexcept
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (; *text; ++text)
        h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return h;
}

// `line` as every log line writes it (orvex::printable: a user name in it
// is whatever was typed at a login prompt), into `out`, which holds four
// bytes for each of the line's.  The store's own formats hold nothing that
// the escaping changes.
void escape_into(char (&out)[4 * kLogLineMax], const char *line) noexcept
{
    try {
        const std::string escaped = orvex::printable(line);
        const size_t n = std::min(escaped.size(), sizeof out - 1);
        std::memcpy(out, escaped.data(), n);
        out[n] = '\0';
    } catch (...) {
        // Without memory for the escaped text: every byte that might act
        // on a terminal becomes '?'.
        size_t i = 0;
        for (; line[i] && i < sizeof out - 1; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            out[i] = c < 0x20 || c >= 0x7f || c == '\\' ? '?' : static_cast<char>(c);
        }
        out[i] = '\0';
    }
}

void vlog(int priority, bool once, const char *format, va_list ap) noexcept
{
    int saved = errno;
    char raw[kLogLineMax];
    std::vsnprintf(raw, sizeof raw, format, ap);
    char line[sizeof call.last_failure];
    escape_into(line, raw);
    if (once && call.depth > 0) {
        const uint64_t h = hash_of(line);
        for (size_t i = 0; i < call.once_count; ++i)
            if (call.once[i] == h) {
                errno = saved;
                return;
            }
        if (call.once_count < kOnceMax)
            call.once[call.once_count++] = h;
    }
    if (priority <= LOG_ERR)
        std::memcpy(call.last_failure, line, sizeof line);
    DescriptorLimit::room_for_log(); // the log's socket is a descriptor too
    syslog(priority, "%s", line);
    errno = saved;
}

} // namespace

CallScope::CallScope() noexcept
{
    if (call.depth++ == 0) {
        call.once_count = 0;
        call.folder_sound = false;
        call.euid_known = false;
        call.last_failure[0] = '\0';
    }
}

CallScope::~CallScope() { --call.depth; }

std::string last_failure() { return call.last_failure; }

namespace {

// The effective uid, once in a call.
uid_t call_euid() noexcept
{
    if (call.depth > 0 && call.euid_known)
        return call.euid;
    const uid_t euid = ::geteuid();
    if (call.depth > 0) {
        call.euid = euid;
        call.euid_known = true;
    }
    return euid;
}

} // namespace

void log_err(const char *format, ...) noexcept
{
    va_list ap;
    va_start(ap, format);
    vlog(LOG_ERR, false, format, ap);
    va_end(ap);
}

void log_once(int priority, const char *format, ...) noexcept
{
    va_list ap;
    va_start(ap, format);
    vlog(priority, true, format, ap);
    va_end(ap);
}

// ---- the folder -----------------------------------------------------------

namespace {

// Why the folder `dir` (examined as `st`) may not hold the store: owned by
// someone other than root or the effective user, or writable by its group
// or by others; "" when it may.
std::string folder_fault(const char *dir, const struct stat &st, uid_t euid)
{
    char text[256];
    const auto mode = static_cast<unsigned>(st.st_mode & 07777);
    if (!S_ISDIR(st.st_mode))
        std::snprintf(text, sizeof text, "refusing %s as the store's folder: it is not a folder", dir);
    else if (st.st_uid != 0 && st.st_uid != euid)
        std::snprintf(text, sizeof text, "refusing %s as the store's folder: it is owned by user %ju (mode %04o)",
                      dir, static_cast<uintmax_t>(st.st_uid), mode);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        std::snprintf(text, sizeof text, "refusing %s as the store's folder: others may write to it (mode %04o)",
                      dir, mode);
    else
        return {};
    return text;
}

// Checks `path` and every folder above it, as lstat() sees them; a
// symbolic link among them is checked where it leads, the folders it leads
// through included.  "" when all are sound, or `path` does not exist (its
// opening then finds nothing); otherwise why not.  `first`, when given, is
// what lstat() found at `path` itself (`first_error` its errno, 0 when found).
std::string chain_fault(const std::string &path, uid_t euid, int depth = 0, const struct stat *first = nullptr,
                        int first_error = 0)
{
    std::string prefix = path;
    bool symlink_seen = false;
    for (;;) {
        struct stat st;
        int looked = 0;
        if (first && prefix == path) {
            st = *first;
            looked = first_error == 0 ? 0 : -1;
            errno = first_error;
        } else {
            looked = ::lstat(prefix.c_str(), &st);
        }
        if (looked != 0) {
            if (errno != ENOENT || prefix != path)
                return "cannot examine " + prefix + ": " + std::strerror(errno);
        } else if (S_ISLNK(st.st_mode)) {
            symlink_seen = true; // the folder holding it is checked next
        } else if (std::string fault = folder_fault(prefix.c_str(), st, euid); !fault.empty()) {
            return fault;
        }
        if (prefix == "/")
            break;
        const size_t slash = prefix.rfind('/');
        prefix = slash == 0 ? "/" : prefix.substr(0, slash);
    }
    if (!symlink_seen)
        return {};
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return errno == ENOENT ? std::string() : "cannot examine " + path + ": " + std::strerror(errno);
    std::string resolved(real);
    std::free(real);
    if (depth > 0 || resolved == path)
        return {};
    return chain_fault(resolved, euid, depth + 1);
}

// The store's folder as the process last found it with every folder above
// it sound.  While the path still finds that same folder (a folder, not a
// link: the same device and inode) for the same effective user, the
// folders above it need no second look: replacing the store's folder, or
// one above it, through a folder that others may write makes the path
// find another one, which is then examined in full.  The folder itself is
// examined at every call.
//
// No lock guards it (a fork while another thread held one would leave the
// child stuck): a sequence count, odd while it is written, tells a reader
// whether what it read is one whole entry; a writer that finds it being
// written leaves it.
struct SoundChain {
    std::atomic<uint32_t> seq{0}; // 0: nothing known; odd: being written
    std::atomic<uint64_t> dev{0}, ino{0}, euid{0};

    bool holds(const struct stat &st, uid_t for_euid) const
    {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if (before == 0 || (before & 1u) != 0)
            return false;
        const bool same = dev.load(std::memory_order_relaxed) == static_cast<uint64_t>(st.st_dev) &&
                          ino.load(std::memory_order_relaxed) == static_cast<uint64_t>(st.st_ino) &&
                          euid.load(std::memory_order_relaxed) == static_cast<uint64_t>(for_euid);
        std::atomic_thread_fence(std::memory_order_acquire);
        return same && seq.load(std::memory_order_relaxed) == before;
    }
    void remember(const struct stat &st, uid_t for_euid)
    {
        uint32_t now = seq.load(std::memory_order_relaxed);
        if ((now & 1u) != 0 || !seq.compare_exchange_strong(now, now + 1, std::memory_order_acquire))
            return;
        std::atomic_thread_fence(std::memory_order_release);
        dev.store(static_cast<uint64_t>(st.st_dev), std::memory_order_relaxed);
        ino.store(static_cast<uint64_t>(st.st_ino), std::memory_order_relaxed);
        euid.store(static_cast<uint64_t>(for_euid), std::memory_order_relaxed);
        seq.store(now + 2, std::memory_order_release);
    }
};
SoundChain sound_chain;

// Whether the store's folder may be used; a fault is logged (once a call)
// and sets errno EPERM.  Checked once in a call.
bool folder_sound(std::string &why)
{
    if (call.depth > 0 && call.folder_sound)
        return true;
    const uid_t euid = call_euid();
    struct stat st;
    const int looked = ::lstat(kStoreDir, &st);
    const int error = looked == 0 ? 0 : errno;
    const bool a_folder = looked == 0 && S_ISDIR(st.st_mode);
    if (a_folder && folder_fault(kStoreDir, st, euid).empty() && sound_chain.holds(st, euid)) {
        why.clear();
    } else {
        why = chain_fault(kStoreDir, euid, 0, &st, error);
        if (why.empty() && a_folder)
            sound_chain.remember(st, euid);
    }
    if (why.empty()) {
        call.folder_sound = call.depth > 0;
        return true;
    }
    log_once(LOG_ERR, "%s", why.c_str());
    errno = EPERM;
    return false;
}

} // namespace

std::string ensure_folder(int *error)
{
    CallScope scope;
    auto failed = [error](std::string why) {
        if (error)
            *error = errno;
        return why;
    };
    struct stat st;
    if (::stat(kStoreDir, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        errno = ENOTDIR;
        return failed(std::string(kStoreDir) + " is not a directory");
    }
    if (errno != ENOENT)
        return failed(std::string("cannot examine ") + kStoreDir + ": " + std::strerror(errno));
    if (::mkdir(kStoreDir, 0755) != 0)
        // Another login may have made it in the meantime.
        return errno == EEXIST ? std::string()
                               : failed(std::string("cannot create ") + kStoreDir + ": " + std::strerror(errno));
    // The creation mask may have taken bits away; the folder is root's,
    // whoever runs the login.
    if (::chmod(kStoreDir, 0755) != 0 || (::geteuid() == 0 && ::chown(kStoreDir, 0, 0) != 0))
        return failed(std::string("cannot set the owner and mode of ") + kStoreDir + ": " + std::strerror(errno));
    // The folder's name reaches the disk before a store file is made in
    // it: a rewrite syncs the folder for its files, not the folder's
    // parent, and a power cut could otherwise take the folder away with
    // every count and lock in it.
    std::string parent(kStoreDir);
    parent.erase(parent.rfind('/'));
    if (parent.empty())
        parent = "/";
    UniqueFd dir(sys::open(parent.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (!dir || sys::fsync(dir.get()) != 0)
        return failed("cannot sync " + parent + " after creating " + kStoreDir + ": " + std::strerror(errno));
    return {};
}

// ---- opening ------------------------------------------------------------

namespace {

// The mark of a temporary file whose content is complete.
constexpr mode_t kCompleteMark = S_IXUSR;

// Added to every open of a store file or its temporary file: a symbolic
// link at the name is never followed, and a FIFO there never makes the
// open wait (on a regular file O_NONBLOCK changes nothing).
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK;

// Refuses the file at `path`: logged once a call, errno EPERM.
void refuse(OpenResult &r, const char *path, const char *reason)
{
    r.state = Opened::refused;
    r.error = EPERM;
    r.why = std::string("refusing ") + path + ": " + reason;
    r.fd.reset();
    log_once(LOG_ERR, "%s", r.why.c_str());
    errno = EPERM;
}

// Opens `path` with `flags` (and kSafeOpen, O_CLOEXEC) and checks what it
// opened: a regular file of the effective user.  A store file may have
// more names than one (it is warned of, once a call): its rewrites write
// into the same file, which keeps its mode, so the other name sees the
// same content and gains no access.  A temporary file (`one_link`) is made
// fresh by the store and never has a second name legitimately.  Another
// user's file, or a FIFO, is not ours to read or change.
OpenResult open_checked(const char *path, int flags, mode_t mode, bool one_link)
{
    OpenResult r;
    r.fd = UniqueFd(sys::open(path, flags | kSafeOpen, mode));
    if (!r.fd) {
        r.error = errno;
        // With O_NOFOLLOW a symbolic link gives ELOOP (EMLINK on FreeBSD);
        // a directory opened for writing gives EISDIR.
        if (r.error == ELOOP || r.error == EMLINK)
            refuse(r, path, "it is a symbolic link");
        else if (r.error == EISDIR) {
            // The open itself failed: the store's line for a failed open
            // comes first, as the system's log readers expect it, and the
            // refusal says what stands there.
            log_err("failed to open %s for %s: %s", path,
                    (flags & O_ACCMODE) == O_RDWR ? "reading and writing" : "writing", std::strerror(r.error));
            refuse(r, path, "it is not a regular file");
        }
        else if (r.error == ENOENT)
            r.state = Opened::missing;
        else if (r.error == EMFILE && DescriptorLimit::short_now())
            r.why = DescriptorLimit::why_short(); // the call's guard could not make room, and has said so
        else
            r.why = std::string("cannot open ") + path + ": " + std::strerror(r.error);
        errno = r.error;
        return r;
    }
    struct stat st;
    if (sys::fstat(r.fd.get(), &st) < 0) {
        r.error = errno;
        log_err("fstat error for %s: %s", path, std::strerror(errno));
        r.why = last_failure();
        r.fd.reset();
        errno = r.error;
        return r;
    }
    const uid_t euid = call_euid();
    char reason[96];
    if (!S_ISREG(st.st_mode)) {
        refuse(r, path, "it is not a regular file");
    } else if (st.st_uid != euid) {
        std::snprintf(reason, sizeof reason, "it is owned by user %ju, not by %ju", static_cast<uintmax_t>(st.st_uid),
                      static_cast<uintmax_t>(euid));
        refuse(r, path, reason);
    } else if (st.st_nlink != 1 && one_link) {
        std::snprintf(reason, sizeof reason, "it has %ju links", static_cast<uintmax_t>(st.st_nlink));
        refuse(r, path, reason);
    } else {
        if (st.st_nlink > 1)
            log_once(LOG_WARNING, "%s has %ju links; another name points at the store", path,
                     static_cast<uintmax_t>(st.st_nlink));
        r.state = Opened::usable;
        r.size = st.st_size;
    }
    return r;
}

// Removes whatever is at the temporary file's name `path`: a file left by
// a rewrite that never began its copy-back, or something that someone else
// put there (removing a name never touches the file that a link points
// at).  A directory goes only when it is empty.  True when nothing is left
// at the name; otherwise false with errno set.
bool remove_stale(const char *path) noexcept
{
    if (sys::unlink(path) == 0 || errno == ENOENT)
        return true;
    // unlink() refuses a directory with EISDIR (EPERM on FreeBSD).
    int unlink_error = errno;
    if (unlink_error == EISDIR || unlink_error == EPERM) {
        if (sys::rmdir(path) == 0 || errno == ENOENT)
            return true;
        if (errno == ENOTDIR)
            errno = unlink_error;
    }
    return false;
}

// Completes a copy-back that a killed process left half done; the store is
// held locked by the caller.  False when it cannot be told whether a
// copy-back was cut short, or one could not be completed: the store must
// not be read then.
//
// Only a temporary file that passes the checks of every store file, with
// one link, is trusted; anything else at its name was not left by a
// rewrite of ours, so the store is whole: it is removed and the store read
// as it is.  The store keeps its own mode, never one taken from the file
// found.
bool complete_copy_back(const FileInfo &file)
{
    // The usual case, no file at the name, asked of lstat(): an open that
    // finds nothing costs the kernel a file of its own first.  The answer
    // holds while the store is held: only its holder makes the name.
    struct stat at_name;
    if (::lstat(file.temp_path, &at_name) != 0 && errno == ENOENT)
        return true;
    OpenResult temp = open_checked(file.temp_path, O_RDONLY, 0, true);
    if (temp.state == Opened::missing)
        return true; // the usual case: no rewrite was cut short
    if (temp.state == Opened::unreadable)
        return false; // no descriptor left, an I/O error: cannot tell
    // The temporary file has no lock of its own: nobody opens it without
    // holding the store's lock, which the caller holds.
    WriteLimits held; // every catchable signal held off, the file-size limit lifted
    struct stat st;
    if (temp && sys::fstat(temp.fd.get(), &st) == 0 && (st.st_mode & kCompleteMark)) {
        // The copy opens both files by name, past the seam: a refused
        // descriptor is made room for here (the copy writes nothing
        // before both are open).
        int copied = file_copy(file.path, file.temp_path, file.mode);
        if (copied != 0 && errno == EMFILE && DescriptorLimit::make_room())
            copied = file_copy(file.path, file.temp_path, file.mode);
        if (copied != 0) {
            held.failed();
            log_err("failed to copy %s to %s", file.temp_path, file.path);
            errno = EIO;
            return false;
        }
    }
    if (!remove_stale(file.temp_path)) {
        // The store is whole; the next rewrite fails on the name it cannot
        // use, and says so.  A refused file has been reported already.
        if (temp)
            log_err("failed to remove %s: %s", file.temp_path, std::strerror(errno));
        return true;
    }
    sync_folder(kStoreDir);
    return true;
}

} // namespace

OpenResult open_file(File f, int flags)
{
    CallScope scope;
    const FileInfo &file = info(f);
    OpenResult r;
    if (DescriptorLimit::short_now()) {
        // The call's guard could not make room for its descriptors, and
        // has said so: nothing of the store is opened.
        r.error = errno = EMFILE;
        r.why = DescriptorLimit::why_short();
        return r;
    }
    if (!folder_sound(r.why)) {
        r.state = Opened::refused;
        r.error = EPERM;
        return r;
    }
    r = open_checked(file.path, flags, file.mode, false);
    if (r.state == Opened::missing && (flags & O_CREAT)) {
        r.state = Opened::unreadable; // the folder itself is missing
        r.why = std::string("cannot open ") + file.path + ": " + std::strerror(r.error);
    }
    if (!r)
        return r;
    // Linux has no O_EXLOCK: open, then wait for flock() before the first
    // read or write.  The file is checked before its lock is asked for, so
    // that a file of someone else's, whose lock they may hold, cannot make
    // the call wait.  The lock belongs to this open file and lasts until
    // its last descriptor is closed; O_CLOEXEC keeps a child from
    // inheriting it across exec.
    const bool locked = sys::flock_ex(r.fd.get()) == 0;
    if (!locked || !complete_copy_back(file)) {
        r.error = errno;
        r.state = Opened::unreadable;
        r.why = locked && call.last_failure[0] ? last_failure()
                                               : std::string("cannot open ") + file.path + ": " + std::strerror(r.error);
        r.fd.reset();
        errno = r.error;
    }
    return r;
}

// ---- writing ------------------------------------------------------------

bool append_line(int fd, File file, std::string_view line, const char *user)
{
    assert(fd >= 0);
    const char *path = info(file).path;
    auto rw = StoreRewrite::begin(fd, file, user);
    if (!rw)
        return false;
    std::string_view old;
    while (rw->next(old))
        rw->write(old, false);
    if (rw->read_error()) {
        log_err("failed to read %s: %s", path, std::strerror(errno));
        return false;
    }
    rw->append(line);
    return rw->commit();
}

StoreRewrite::StoreRewrite(int store_fd, const FileInfo &file, const char *user, off_t size_hint)
    : store_fd_(store_fd), store_path_(file.path), user_(user), temp_path_(file.temp_path),
      reader_(store_fd, 0, size_hint), mode_(file.mode)
{
}

StoreRewrite::~StoreRewrite()
{
    if (temp_ && !keep_temp_)
        discard_temp();
}

void StoreRewrite::discard_temp() noexcept
{
    int saved = errno;
    // The removal reaches the disk before the call returns its failure: a
    // marked file that a power cut brought back would have the next opener
    // complete the new content that the call reported as not made.
    if (sys::unlink(temp_path_) == 0)
        sync_folder(kStoreDir);
    temp_.reset();
    errno = saved;
}

std::optional<StoreRewrite> StoreRewrite::begin(int store_fd, File file, const char *user, off_t size_hint)
{
    assert(store_fd >= 0 && user);
    return StoreRewrite(store_fd, info(file), user, size_hint);
}

void StoreRewrite::write(std::string_view line, bool own)
{
    out_has_own_ |= own;
    if (line.empty())
        return;
    ends_whole_ = line.back() == '\n';
    // Lines of the store as read stay where the reader holds them, as one
    // run while they follow each other; only what breaks a run is copied.
    if (!run_.empty() && line.data() == run_.data() + run_.size()) {
        run_ = std::string_view(run_.data(), run_.size() + line.size());
        return;
    }
    flush_run();
    std::less_equal<const char *> le;
    if (!old_.empty() && le(old_.data(), line.data()) && le(line.data() + line.size(), old_.data() + old_.size()))
        run_ = line;
    else
        out_.append(line);
}

void StoreRewrite::flush_run()
{
    if (run_.empty())
        return;
    if (out_.empty())
        out_.reserve(old_.size() + 1024); // the new content is seldom much longer
    out_.append(run_);
    run_ = {};
}

std::string_view StoreRewrite::new_content()
{
    if (out_.empty())
        return run_;
    flush_run();
    return out_;
}

void StoreRewrite::keep_old()
{
    out_.clear();
    run_ = old_;
    out_has_own_ = false;
    ends_whole_ = old_.empty() || old_.back() == '\n';
}

void StoreRewrite::append(std::string_view line)
{
    if (!ends_whole_)
        write("\n", false);
    write(line, true);
}

bool StoreRewrite::next(std::string_view &line)
{
    if (!reader_.next(line))
        return false;
    // The lines are views into the reader's one buffer, one after the
    // other: the old content is the view that spans them.
    if (old_.empty()) {
        old_ = line;
    } else {
        assert(line.data() == old_.data() + old_.size());
        old_ = std::string_view(old_.data(), old_.size() + line.size());
    }
    return true;
}

bool StoreRewrite::commit()
{
    assert(!temp_); // once
    // Every catchable signal is held off from here until the temporary
    // file is gone, so that a handler cannot end the process in the middle
    // of a copy-back; every write (the temporary file, the copy-back, the
    // old content put back) runs with the file-size limit lifted.
    WriteLimits held;
    if (!make_durable() || !copy_back()) {
        held.failed();
        return false;
    }
    // Removed within the guard, so the mark does not outlive the call; a
    // file that cannot be removed loses its mark instead, and the next
    // opener of the store removes it.  The removal need not reach the disk
    // now: a marked file that a power cut brings back holds the content the
    // store has, and the next opener copies it back once more.
    if (sys::unlink(temp_path_) < 0)
        sys::fchmod(temp_.get(), mode_);
    temp_.reset();
    return true;
}

bool StoreRewrite::make_durable()
{
    // Made afresh, never a file found at the name: a link there would have
    // the rewrite write through to another file.  Whatever stands there
    // (left by a rewrite, or put there by someone else, and which recovery
    // could not remove) is removed once; O_EXCL refuses one that appears
    // in between.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | kSafeOpen;
    temp_ = UniqueFd(sys::open(temp_path_, flags, mode_));
    if (!temp_ && errno == EEXIST) {
        if (!remove_stale(temp_path_)) {
            log_err("failed to remove %s: %s", temp_path_, std::strerror(errno));
            return false;
        }
        temp_ = UniqueFd(sys::open(temp_path_, flags, mode_));
    }
    if (!temp_) {
        log_err("failed to open %s for writing: %s", temp_path_, std::strerror(errno));
        return false;
    }
    const std::string_view content = new_content();
    if (!sys::write_all(temp_.get(), content.data(), content.size())) {
        if (out_has_own_)
            log_err("failed to write to %s: %s", store_path_, std::strerror(errno));
        else
            log_err("failed to write entry for user %s: %s", user_, std::strerror(errno));
        discard_temp();
        return false;
    }
    // The new content is whole and on disk before the mark, and the mark
    // before the copy-back.  The directory is synced in between: once the
    // mark can be on disk, so are the names of the temporary file and of
    // the store (a store created by this call included), so a marked file
    // never stands beside a store that a power cut took away.
    if (sys::fsync(temp_.get()) < 0 || !sync_folder(kStoreDir) ||
        sys::fchmod(temp_.get(), mode_ | kCompleteMark) < 0 || sys::fsync(temp_.get()) < 0) {
        log_err("failed to write to %s: %s", temp_path_, std::strerror(errno));
        discard_temp();
        return false;
    }
    return true;
}

bool StoreRewrite::copy_back()
{
    // Through the store's own descriptor, from the content in hand: the
    // same in-place copy as recovery's file_copy(), without opening either
    // file again by its name.  Cut only when the old content was longer,
    // the mode set only when it differs.
    const std::string_view content = new_content();
    struct stat st;
    if (sys::fstat(store_fd_, &st) == 0 && sys::lseek(store_fd_, 0, SEEK_SET) == 0 &&
        sys::write_all(store_fd_, content.data(), content.size()) &&
        (st.st_size <= static_cast<off_t>(content.size()) ||
         sys::ftruncate(store_fd_, static_cast<off_t>(content.size())) == 0) &&
        ((st.st_mode & 07777) == mode_ || sys::fchmod(store_fd_, mode_) == 0) &&
        (advance_mtime(store_fd_, st), sys::fsync(store_fd_) == 0))
        return true;
    log_err("failed to copy %s to %s", temp_path_, store_path_);
    // The store may hold part of the new content: put the old back through
    // its descriptor.  Only when that works too is the marked temporary
    // file dropped; otherwise it stays, and the next opener of the store
    // completes the new content from it.
    bool restored = sys::pwrite_all(store_fd_, old_.data(), old_.size(), 0) &&
                    sys::ftruncate(store_fd_, static_cast<off_t>(old_.size())) == 0 && sys::fsync(store_fd_) == 0;
    if (!restored)
        keep_temp_ = true; // the destructor must not remove it
    return false;
}

void advance_mtime(int fd, const struct stat &before) noexcept
{
    struct timespec t[2];
    t[0].tv_sec = 0;
    t[0].tv_nsec = UTIME_OMIT;
    ::clock_gettime(CLOCK_REALTIME, &t[1]);
    struct timespec past = before.st_mtim;
    if (++past.tv_nsec == 1000000000) {
        past.tv_nsec = 0;
        ++past.tv_sec;
    }
    if (t[1].tv_sec < past.tv_sec || (t[1].tv_sec == past.tv_sec && t[1].tv_nsec < past.tv_nsec))
        t[1] = past;
    // Best effort: without it the kernel's time of the write stands.
    sys::futimens(fd, t);
}

// ---- for the records folder ----------------------------------------------

OpenResult open_checked_file(const char *path, int flags, mode_t mode) { return open_checked(path, flags, mode, true); }

bool store_folder_sound(std::string &why) { return folder_sound(why); }

std::string store_folder_fault(const char *dir, const struct stat &st) { return folder_fault(dir, st, call_euid()); }

bool sync_folder(const char *dir) noexcept
{
    UniqueFd fd(sys::open(dir, O_RDONLY | O_DIRECTORY, 0));
    return fd && sys::fsync(fd.get()) == 0;
}

} // namespace orvex::store
