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
#include <functional>
#include <fcntl.h>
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
// opened, which `st` receives.  A file that may not be used sets `refused`
// (logged); any other failure leaves it as it was.  Empty on failure, with
// errno set.
UniqueFd open_checked(const char *path, int flags, mode_t mode, bool &refused, struct stat &st) noexcept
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
    if (!trusted(fd.get(), path, st)) {
        refused = errno == EPERM;
        return UniqueFd();
    }
    return fd;
}

UniqueFd open_locked(const char *path, int flags, mode_t mode, bool &refused, off_t *size) noexcept
{
    // Linux has no O_EXLOCK: open, then wait for flock() before the first
    // read or write.  The file is checked before its lock is asked for, so
    // that a file of someone else's, whose lock they may hold, cannot make
    // the call wait.  The lock belongs to this open file and lasts until
    // its last descriptor is closed; O_CLOEXEC keeps a child from
    // inheriting it across exec.
    struct stat st;
    UniqueFd fd = open_checked(path, flags, mode, refused, st);
    if (!fd)
        return fd;
    if (sys::flock_ex(fd.get()) < 0)
        return UniqueFd();
    if (size)
        *size = st.st_size;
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
    struct stat st;
    UniqueFd temp = open_checked(temp_path.c_str(), O_RDONLY, 0, refused, st);
    if (!temp && errno == ENOENT)
        return true; // the usual case: no rewrite was cut short
    if (!temp && !refused)
        return false; // no descriptor left, an I/O error: cannot tell
    // The temporary file has no lock of its own: nobody opens it without
    // holding the store's lock, which the caller holds.
    WriteLimits held; // every catchable signal held off, the file-size limit lifted
    if (temp && (st.st_mode & kCompleteMark)) {
        if (file_copy(store_path, temp_path.c_str(), kStoreMode) != 0) {
            held.failed();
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

UniqueFd open_store(const char *path, int flags, mode_t mode, bool *refused, off_t *size) noexcept
{
    bool refused_here = false;
    UniqueFd fd = open_locked(path, flags, mode, refused_here, size);
    if (refused)
        *refused = refused_here;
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
                           const char *user, off_t size_hint)
    : store_fd_(store_fd), store_path_(store_path), user_(user), temp_path_(std::move(temp_path)),
      reader_(store_fd, 0, size_hint), mode_(mode)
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
    if (sys::unlink(temp_path_.c_str()) == 0)
        sync_directory(store_path_);
    temp_.reset();
    errno = saved;
}

std::optional<StoreRewrite> StoreRewrite::begin(int store_fd, const char *store_path, mode_t mode,
                                                const char *user, off_t size_hint)
{
    assert(store_fd >= 0 && store_path && user);
    return StoreRewrite(store_fd, store_path, temp_path_of(store_path), mode, user, size_hint);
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
    if (sys::unlink(temp_path_.c_str()) < 0)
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
    temp_ = UniqueFd(sys::open(temp_path_.c_str(), flags, mode_));
    if (!temp_ && errno == EEXIST) {
        if (!remove_stale(temp_path_.c_str())) {
            log_err("failed to remove %s: %s", temp_path_.c_str(), std::strerror(errno));
            return false;
        }
        temp_ = UniqueFd(sys::open(temp_path_.c_str(), flags, mode_));
    }
    if (!temp_) {
        log_err("failed to open %s for writing: %s", temp_path_.c_str(), std::strerror(errno));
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
