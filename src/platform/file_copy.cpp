// file_copy.cpp - copies a file's content into another file in place.
//
// The destination is rewritten through its own inode, never replaced by a
// new file: the lock-out store's flock() lock belongs to the open file, and
// the processes waiting for it must read the new content once they get it.
// The destination is opened without taking a lock: its caller already
// holds the lock, and asking for it again would wait for ever.
//
// Both files must be the caller's own regular files with one link: a
// symbolic link is never followed and a FIFO never waited on, and a hard
// link, another user's file or anything but a regular file is refused
// (EPERM), so that a name someone else put in place never has the copy
// read or write another file.
#include "platform/file_copy.h"

#include "fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Fd;

namespace {

// Opens `path` (never through a symbolic link, never waiting on a FIFO) and
// keeps it only when it is a regular file of the effective user with one
// link; otherwise empty, with errno set.
Fd open_own_file(const char *path, int flags, mode_t mode)
{
    Fd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) < 0)
        return Fd();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        return Fd();
    }
    return fd;
}

} // namespace

extern "C" int file_copy(const char *destination, const char *source, mode_t mode)
{
    Fd in = open_own_file(source, O_RDONLY, 0);
    if (!in)
        return -1;
    Fd out = open_own_file(destination, O_WRONLY | O_CREAT, mode);
    if (!out)
        return -1;

    // Streamed through a buffer rather than read whole: the store may be
    // large, and this runs on every rewrite.
    char buf[64 * 1024];
    off_t length = 0;
    for (;;) {
        ssize_t n = platform::read_some(in.get(), buf, sizeof buf);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (!platform::write_all(out.get(), buf, static_cast<size_t>(n)))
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
