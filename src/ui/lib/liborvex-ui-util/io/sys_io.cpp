// sys_io.cpp - the library's system-call seam.
#include "sys_io.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

void UniqueFd::reset(int fd) noexcept
{
    if (fd_ >= 0) {
        int saved = errno;
        // Not retried on EINTR: on Linux the descriptor is gone whatever
        // close() answers, and a retry could close a descriptor that
        // another thread has just been given.
        sys::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

} // namespace orvex

namespace orvex::sys {

namespace {

thread_local MakeRoom room_maker = nullptr;

// Calls `make` (which answers a descriptor, or a failure value, errno set)
// until it succeeds or fails for another reason than EMFILE, or no room
// can be made for it.
template <typename Make, typename T> T with_room(Make make, T failure) noexcept
{
    constexpr int kTries = 3;
    T made = make();
    for (int tries = 0; made == failure && errno == EMFILE && room_maker && tries < kTries; ++tries) {
        if (!room_maker())
            return failure;
        made = make();
    }
    return made;
}

} // namespace

MakeRoom set_make_room(MakeRoom make_room) noexcept
{
    const MakeRoom before = room_maker;
    room_maker = make_room;
    return before;
}

int open(const char *path, int flags, mode_t mode) noexcept
{
    return with_room(
        [&]() noexcept {
            int fd;
            do
                fd = ::open(path, flags | O_CLOEXEC, mode);
            while (fd < 0 && errno == EINTR);
            return fd;
        },
        -1);
}

int close(int fd) noexcept { return ::close(fd); }

int dup(int fd) noexcept
{
    return with_room([fd]() noexcept { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }, -1);
}

int flock_ex(int fd) noexcept
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX);
    while (rc < 0 && errno == EINTR);
    return rc;
}

ssize_t read(int fd, void *buf, size_t len) noexcept
{
    ssize_t n;
    do
        n = ::read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t pread(int fd, void *buf, size_t len, off_t offset) noexcept
{
    ssize_t n;
    do
        n = ::pread(fd, buf, len, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

namespace {

// Writes all of `len` bytes through `write_some` (a write or pwrite at the
// running offset), retrying after EINTR and short writes.  A write that
// stores nothing without an error means the device is full.
template <typename WriteSome> bool write_fully(const void *buf, size_t len, WriteSome write_some) noexcept
{
    auto p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write_some(p + done, len - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool write_all(int fd, const void *buf, size_t len) noexcept
{
    return write_fully(buf, len, [fd](const char *p, size_t n, size_t) { return ::write(fd, p, n); });
}

bool pwrite_all(int fd, const void *buf, size_t len, off_t offset) noexcept
{
    return write_fully(buf, len, [fd, offset](const char *p, size_t n, size_t done) {
        return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
    });
}

off_t lseek(int fd, off_t off, int whence) noexcept { return ::lseek(fd, off, whence); }

int ftruncate(int fd, off_t len) noexcept
{
    int rc;
    do
        rc = ::ftruncate(fd, len);
    while (rc < 0 && errno == EINTR);
    return rc;
}

int fsync(int fd) noexcept
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc < 0 && errno == EINTR);
    return rc;
}

int fdatasync(int fd) noexcept
{
    int rc;
    do
        rc = ::fdatasync(fd);
    while (rc < 0 && errno == EINTR);
    return rc;
}

int fstat(int fd, struct stat *st) noexcept { return ::fstat(fd, st); }

int fchmod(int fd, mode_t mode) noexcept { return ::fchmod(fd, mode); }

int futimens(int fd, const struct timespec times[2]) noexcept { return ::futimens(fd, times); }

int unlink(const char *path) noexcept { return ::unlink(path); }

int rmdir(const char *path) noexcept { return ::rmdir(path); }

DIR *opendir(const char *path) noexcept
{
    return with_room([path]() noexcept { return ::opendir(path); }, static_cast<DIR *>(nullptr));
}

} // namespace orvex::sys
