// login_lock_store.cpp - the locked open and recovery, appending and the
// rewrite through a temporary file: the one implementation of each that
// all store operations use.
#include "login_lock_store.h"
#include "export.h"
#include "sys_io.h"

#include "platform/file_copy.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orvex::store {

void log_err(const char *format, ...) noexcept
{
    int saved = errno;
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_ERR, format, ap);
    va_end(ap);
    errno = saved;
}

// ---- opening ------------------------------------------------------------

namespace {

// The mark of a temporary file whose content is complete.
constexpr mode_t kCompleteMark = S_IXUSR;

// Added to every open of a store file or its temporary file: a symbolic
// link at the name is never followed, and a FIFO there never makes the
// open wait (on a regular file O_NONBLOCK changes nothing).
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK;

// Whether the file open as `fd` at `path` may be used: a regular file of
// the effective user with one link.  Anything else was put there by
// someone else (a link would have the store write through to another
// file; another user's file, or a FIFO, is not ours to read or change):
// logged with the reason, false with errno EPERM.  `st` receives what
// fstat() said.
bool trusted(int fd, const char *path, struct stat &st) noexcept
{
    if (sys::fstat(fd, &st) < 0) {
        log_err("fstat error for %s: %s", path, std::strerror(errno));
        return false;
    }
    const uid_t euid = geteuid();
    if (!S_ISREG(st.st_mode))
        log_err("refusing %s: it is not a regular file", path);
    else if (st.st_uid != euid)
        log_err("refusing %s: it is owned by user %ju, not by %ju", path, static_cast<uintmax_t>(st.st_uid),
                static_cast<uintmax_t>(euid));
    else if (st.st_nlink != 1)
        log_err("refusing %s: it has %ju links", path, static_cast<uintmax_t>(st.st_nlink));
    else
        return true;
    errno = EPERM;
    return false;
}

// Opens `path` with `flags` (and kSafeOpen, O_CLOEXEC) and checks what it
// opened.  A file that may not be used sets `refused` (logged); any other
// failure leaves it as it was.  Empty on failure, with errno set.
UniqueFd open_checked(const char *path, int flags, mode_t mode, bool &refused) noexcept
{
    UniqueFd fd(sys::open(path, flags | kSafeOpen, mode));
    if (!fd) {
        // With O_NOFOLLOW a symbolic link gives ELOOP (EMLINK on FreeBSD);
        // a directory opened for writing gives EISDIR.
        if (errno == ELOOP || errno == EMLINK) {
            log_err("refusing %s: it is a symbolic link", path);
            refused = true;
        } else if (errno == EISDIR) {
            log_err("refusing %s: it is not a regular file", path);
            refused = true;
        }
        return fd;
    }
    struct stat st;
    if (!trusted(fd.get(), path, st)) {
        refused = errno == EPERM;
        return UniqueFd();
    }
    return fd;
}

UniqueFd open_locked(const char *path, int flags, mode_t mode, bool &refused) noexcept
{
    // Linux has no O_EXLOCK: open, then wait for flock() before the first
    // read or write.  The file is checked before its lock is asked for, so
    // that a file of someone else's, whose lock they may hold, cannot make
    // the call wait.  The lock belongs to this open file and lasts until
    // its last descriptor is closed; O_CLOEXEC keeps a child from
    // inheriting it across exec.
    UniqueFd fd = open_checked(path, flags, mode, refused);
    if (!fd)
        return fd;
    if (sys::flock_ex(fd.get()) < 0)
        return UniqueFd();
    return fd;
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

std::string temp_path_of(const char *store_path) { return std::string(store_path) + "+"; }

// Holds off every catchable signal for its lifetime, so that a handler
// cannot end the process in the middle of a copy-back.
class SignalGuard {
public:
    SignalGuard() noexcept
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;
    ~SignalGuard() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// Flushes the directory that holds `path`, so that a file's creation or
// removal there survives a power cut.
void sync_directory(const char *path) noexcept
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    UniqueFd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (fd)
        sys::fsync(fd.get());
}

// Completes a copy-back that a killed process left half done; the store is
// held locked by the caller.  False when it cannot be told whether a
// copy-back was cut short, or one could not be completed: the store must
// not be read then.
//
// Only a temporary file that passes the checks of every store file is
// trusted; anything else at its name was not left by a rewrite of ours, so
// the store is whole: it is removed and the store read as it is.  The
// store keeps its own mode, never one taken from the file found.
bool complete_copy_back(const char *store_path)
{
    const std::string temp_path = temp_path_of(store_path);
    bool refused = false;
    UniqueFd temp = open_checked(temp_path.c_str(), O_RDONLY, 0, refused);
    if (!temp && errno == ENOENT)
        return true; // the usual case: no rewrite was cut short
    if (!temp && !refused)
        return false; // no descriptor left, an I/O error: cannot tell
    struct stat st;
    if (temp && (sys::flock_ex(temp.get()) < 0 || sys::fstat(temp.get(), &st) < 0))
        return false;
    SignalGuard hold;
    WriteLimits lifted;
    if (temp && (st.st_mode & kCompleteMark)) {
        if (file_copy(store_path, temp_path.c_str(), kStoreMode) != 0) {
            log_err("failed to copy %s to %s", temp_path.c_str(), store_path);
            errno = EIO;
            return false;
        }
    }
    if (!remove_stale(temp_path.c_str())) {
        // The store is whole; the next rewrite fails on the name it cannot
        // use, and says so.  A refused file has been reported already.
        if (!refused)
            log_err("failed to remove %s: %s", temp_path.c_str(), std::strerror(errno));
        return true;
    }
    sync_directory(store_path);
    return true;
}

// Without memory for the temporary file's name, the store is not read.
bool recover(const char *store_path) noexcept { return exported(false, complete_copy_back, store_path); }

} // namespace

UniqueFd open_store(const char *path, int flags, mode_t mode, bool *refused) noexcept
{
    bool refused_here = false;
    UniqueFd fd = open_locked(path, flags, mode, refused_here);
    if (refused)
        *refused = refused_here;
    if (fd && !recover(path))
        return UniqueFd();
    return fd;
}

// ---- writing ------------------------------------------------------------

bool append_line(int fd, std::string_view line)
{
    assert(fd >= 0);
    WriteLimits lifted;
    off_t length = sys::lseek(fd, 0, SEEK_END);
    if (length < 0)
        return false;
    // A last line without its newline (not one of ours) must not run into
    // the new one: it gets its newline first.
    std::string text;
    char last = '\n';
    if (length > 0 && sys::pread(fd, &last, 1, length - 1) != 1)
        return false;
    if (last != '\n') {
        text.reserve(line.size() + 1);
        text.append(1, '\n').append(line);
        line = text;
    }
    if (sys::write_all(fd, line.data(), line.size()))
        return true;
    int saved = errno;
    sys::ftruncate(fd, length);
    errno = saved;
    return false;
}

StoreRewrite::StoreRewrite(const char *store_path, std::string temp_path, UniqueFd temp,
                           UniqueFd reader_fd, mode_t mode, const char *user)
    : store_path_(store_path), user_(user), temp_path_(std::move(temp_path)), temp_(std::move(temp)),
      reader_fd_(std::move(reader_fd)), reader_(reader_fd_.get()), mode_(mode)
{
}

StoreRewrite::~StoreRewrite()
{
    // The temporary file is removed while its lock is still held, then
    // closed; nobody opens it without first holding the store's lock.
    if (temp_ && !keep_temp_) {
        int saved = errno;
        sys::unlink(temp_path_.c_str());
        errno = saved;
    }
}

std::optional<StoreRewrite> StoreRewrite::begin(int store_fd, const char *store_path, mode_t mode,
                                                const char *user)
{
    assert(store_fd >= 0 && store_path && user);
    std::string temp_path = temp_path_of(store_path);
    // Whatever is at the name now is not used: a link there would have the
    // rewrite write through to another file.  It is removed and the file
    // made anew; O_EXCL refuses one that appears in between.
    if (!remove_stale(temp_path.c_str())) {
        log_err("failed to remove %s: %s", temp_path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    UniqueFd temp(sys::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | kSafeOpen, mode));
    if (!temp) {
        log_err("failed to open %s for writing: %s", temp_path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    auto discard = [&] {
        int saved = errno;
        sys::unlink(temp_path.c_str());
        errno = saved;
    };
    if (sys::flock_ex(temp.get()) < 0) {
        log_err("failed to open %s for writing: %s", temp_path.c_str(), std::strerror(errno));
        discard();
        return std::nullopt;
    }
    UniqueFd reader_fd(sys::dup(store_fd));
    if (!reader_fd) {
        log_err("failed to get file descriptor for %s: %s", store_path, std::strerror(errno));
        discard();
        return std::nullopt;
    }
    return StoreRewrite(store_path, std::move(temp_path), std::move(temp), std::move(reader_fd), mode, user);
}

void StoreRewrite::write(std::string_view line, bool own)
{
    assert(temp_); // not after commit()
    if (write_failed_)
        return;
    out_.append(line);
    out_has_own_ |= own;
    if (out_.size() >= 64 * 1024)
        flush();
}

bool StoreRewrite::flush()
{
    if (write_failed_)
        return false;
    if (!out_.empty() && !sys::write_all(temp_.get(), out_.data(), out_.size())) {
        if (out_has_own_)
            log_err("failed to write to %s: %s", store_path_, std::strerror(errno));
        else
            log_err("failed to write entry for user %s: %s", user_, std::strerror(errno));
        write_failed_ = true;
    }
    out_.clear();
    out_has_own_ = false;
    return !write_failed_;
}

bool StoreRewrite::next(std::string_view &line)
{
    if (!reader_.next(line))
        return false;
    old_.append(line);
    return true;
}

bool StoreRewrite::commit()
{
    assert(temp_); // once
    if (!flush())
        return false;
    // The new content is whole and on disk before the mark, and the mark
    // (with the file's name in its directory) before the copy-back.
    if (sys::fsync(temp_.get()) < 0 || sys::fchmod(temp_.get(), mode_ | kCompleteMark) < 0 ||
        sys::fsync(temp_.get()) < 0) {
        log_err("failed to write to %s: %s", temp_path_.c_str(), std::strerror(errno));
        return false;
    }
    sync_directory(store_path_);
    SignalGuard hold;
    if (!copy_back())
        return false;
    // Removed within the guard, so the mark does not outlive the call; a
    // file that cannot be removed loses its mark instead, and the next
    // opener of the store removes it.
    if (sys::unlink(temp_path_.c_str()) < 0)
        sys::fchmod(temp_.get(), mode_);
    sync_directory(store_path_);
    temp_.reset();
    return true;
}

bool StoreRewrite::copy_back()
{
    if (file_copy(store_path_, temp_path_.c_str(), mode_) == 0)
        return true;
    log_err("failed to copy %s to %s", temp_path_.c_str(), store_path_);
    restore_old();
    return false;
}

void StoreRewrite::restore_old()
{
    // The store may hold part of the new content: put the old back through
    // the store's own descriptor.  Only when that works too is the marked
    // temporary file dropped; otherwise it stays, and the next opener of
    // the store completes the new content from it.
    int fd = reader_fd_.get();
    bool restored = sys::pwrite_all(fd, old_.data(), old_.size(), 0) &&
                    sys::ftruncate(fd, static_cast<off_t>(old_.size())) == 0 && sys::fsync(fd) == 0;
    if (!restored)
        keep_temp_ = true; // the destructor must not remove it
}

} // namespace orvex::store
