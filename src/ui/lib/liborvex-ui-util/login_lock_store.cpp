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
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>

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

UniqueFd open_locked(const char *path, int flags, mode_t mode) noexcept
{
    // Linux has no O_EXLOCK: open, then wait for flock() before the first
    // read or write.  The lock belongs to this open file and lasts until
    // its last descriptor is closed; O_CLOEXEC keeps a child from
    // inheriting it across exec.
    UniqueFd fd(sys::open(path, flags, mode));
    if (!fd)
        return fd;
    if (sys::flock_ex(fd.get()) < 0)
        return UniqueFd();
    return fd;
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
// held locked by the caller.  False when a cut-short copy-back could not be
// completed (the store must not be read then).
bool complete_copy_back(const char *store_path)
{
    const std::string temp_path = temp_path_of(store_path);
    UniqueFd temp = open_locked(temp_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (!temp)
        return true; // the usual case: no rewrite was cut short
    struct stat st;
    if (sys::fstat(temp.get(), &st) < 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return true; // not one of ours; the next rewrite reports it
    SignalGuard hold;
    if (st.st_mode & kCompleteMark) {
        if (file_copy(store_path, temp_path.c_str(), st.st_mode & 07777 & ~kCompleteMark) != 0) {
            log_err("failed to copy %s to %s", temp_path.c_str(), store_path);
            errno = EIO;
            return false;
        }
    }
    sys::unlink(temp_path.c_str());
    sync_directory(store_path);
    return true;
}

// Without memory for the temporary file's name, the store is not read.
bool recover(const char *store_path) noexcept { return exported(false, complete_copy_back, store_path); }

} // namespace

UniqueFd open_store(const char *path, int flags, mode_t mode) noexcept
{
    UniqueFd fd = open_locked(path, flags, mode);
    if (fd && !recover(path))
        return UniqueFd();
    return fd;
}

// ---- writing ------------------------------------------------------------

bool append_line(int fd, std::string_view line)
{
    assert(fd >= 0);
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
    UniqueFd temp = open_locked(temp_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode);
    if (!temp) {
        log_err("failed to open %s for writing: %s", temp_path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    auto discard = [&] {
        int saved = errno;
        sys::unlink(temp_path.c_str());
        errno = saved;
    };
    // Emptied only once its lock is held: a process that died mid-rewrite
    // may have left content behind.
    if (sys::ftruncate(temp.get(), 0) < 0) {
        log_err("failed to truncate %s: %s", temp_path.c_str(), std::strerror(errno));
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
