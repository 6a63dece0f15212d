// file_copy.cpp - copies a file's content into another file in place.
//
// The destination is rewritten through its own inode, never replaced by a
// new file: the lock-out store's flock() lock belongs to the open file, and
// the processes waiting for it must read the new content once they get it.
// The destination is opened without taking a lock: its caller already
// holds the lock, and asking for it again would wait for ever.
#include "platform/file_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool write_all(int fd, const char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int file_copy(const char *destination, const char *source, mode_t mode)
{
    Fd in(::open(source, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return -1;
    Fd out(::open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (out.get() < 0)
        return -1;

    char buf[64 * 1024];
    off_t length = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        if (!write_all(out.get(), buf, static_cast<size_t>(n)))
            return -1;
        length += n;
    }
    int rc;
    do
        rc = ::ftruncate(out.get(), length);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 || ::fchmod(out.get(), mode) < 0)
        return -1;
    do
        rc = ::fsync(out.get());
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}
