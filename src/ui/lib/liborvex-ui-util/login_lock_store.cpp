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
// removal there survives a power cut; false, errno set, when it cannot.
bool sync_directory(const char *path) noexcept
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    UniqueFd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
    return fd && sys::fsync(fd.get()) == 0;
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

bool append_line(int fd, const char *path, std::string_view line, const char *user)
{
    assert(fd >= 0);
    auto rw = StoreRewrite::begin(fd, path, kStoreMode, user);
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

StoreRewrite::StoreRewrite(int store_fd, const char *store_path, std::string temp_path, mode_t mode,
                           const char *user)
    : store_fd_(store_fd), store_path_(store_path), user_(user), temp_path_(std::move(temp_path)),
      reader_(store_fd), mode_(mode)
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
    sys::unlink(temp_path_.c_str());
    temp_.reset();
    errno = saved;
}

std::optional<StoreRewrite> StoreRewrite::begin(int store_fd, const char *store_path, mode_t mode,
                                                const char *user)
{
    assert(store_fd >= 0 && store_path && user);
    return StoreRewrite(store_fd, store_path, temp_path_of(store_path), mode, user);
}

void StoreRewrite::write(std::string_view line, bool own)
{
    out_.append(line);
    out_has_own_ |= own;
    if (!line.empty())
        ends_whole_ = line.back() == '\n';
}

void StoreRewrite::keep_old()
{
    out_ = old_;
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
    old_.append(line);
    return true;
}

bool StoreRewrite::commit()
{
    assert(!temp_); // once
    if (!make_durable())
        return false;
    SignalGuard hold;
    if (!copy_back())
        return false;
    // Removed within the guard, so the mark does not outlive the call; a
    // file that cannot be removed loses its mark instead, and the next
    // opener of the store removes it.  The removal need not reach the disk
    // now: a marked file that a power cut brings back holds the content the
    // store has, and the next opener copies it back once more.
    if (sys::unlink(temp_path_.c_str()) < 0)
        sys::fchmod(temp_.get(), mode_);
    temp_.reset();
    return true;
}

bool StoreRewrite::make_durable()
{
    // Made afresh (never a file found at the name); a stale one, which
    // recovery could not remove, is removed once.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    temp_ = UniqueFd(sys::open(temp_path_.c_str(), flags, mode_));
    if (!temp_ && errno == EEXIST && sys::unlink(temp_path_.c_str()) == 0)
        temp_ = UniqueFd(sys::open(temp_path_.c_str(), flags, mode_));
    if (!temp_) {
        log_err("failed to open %s for writing: %s", temp_path_.c_str(), std::strerror(errno));
        return false;
    }
    if (!sys::write_all(temp_.get(), out_.data(), out_.size())) {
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
    if (sys::fsync(temp_.get()) < 0 || !sync_directory(store_path_) ||
        sys::fchmod(temp_.get(), mode_ | kCompleteMark) < 0 || sys::fsync(temp_.get()) < 0) {
        log_err("failed to write to %s: %s", temp_path_.c_str(), std::strerror(errno));
        discard_temp();
        return false;
    }
    return true;
}

bool StoreRewrite::copy_back()
{
    if (file_copy(store_path_, temp_path_.c_str(), mode_) == 0)
        return true;
    log_err("failed to copy %s to %s", temp_path_.c_str(), store_path_);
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

} // namespace orvex::store
