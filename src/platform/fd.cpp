// fd.cpp - the platform layer's descriptor owner and whole-file I/O.
#include "fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Opens, reads and writes files through plain system calls, with errno carrying the reason for a
// failure; Fd::reset() preserves it across close(), so open_regular() can drop a rejected
// descriptor without losing it.
Fd open_regular(const char *path)
{
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Fd();
    }
    return fd;
}

void Fd::reset(int fd) noexcept
{
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

ssize_t read_some(int fd, char *buf, size_t len)
{
    ssize_t n;
    do
        n = ::read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

bool read_all(int fd, std::string &out)
{
    char buf[16384];
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // A 40,000-byte file read in full buffers adds 16384, 16384 and 7232 bytes.
        out.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero count leaves len unchanged, so without this exit the loop could spin for ever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // If 3 of 10 bytes were written, the next pass offers the remaining 7.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace platform
