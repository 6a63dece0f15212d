// file_copy.cpp - copies a file's content into another file in place.
//
// The destination is rewritten through its own inode, never replaced by a
// new file: the lock-out store's flock() lock belongs to the open file, and
// the processes waiting for it must read the new content once they get it.
// The destination is opened without taking a lock: its caller already
// holds the lock, and asking for it again would wait for ever.
//
// Both files must be the caller's own regular files: a symbolic link is
// never followed and a FIFO never waited on, and another user's file or
// anything but a regular file is refused (EPERM), so that a name someone
// else put in place never has the copy read or write another file.  The
// source must have one link (a temporary file is made fresh and never has
// a second name); the destination may have more: it is written in place
// and keeps its mode, so another name of it sees the same content and
// gains no access.
#include "platform/file_copy.h"

#include "fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Fd;

namespace {

// Opens `path` (never through a symbolic link, never waiting on a FIFO) and
// keeps it only when it is a regular file of `euid`, with one link when
// `one_link`; otherwise empty, with errno set.  `st` receives what fstat()
// said.
Fd open_own_file(const char *path, int flags, mode_t mode, uid_t euid, bool one_link, struct stat &st)
{
    Fd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd || ::fstat(fd.get(), &st) < 0)
        return Fd();
    if (!S_ISREG(st.st_mode) || st.st_uid != euid || (one_link && st.st_nlink != 1)) {
        errno = EPERM;
        return Fd();
    }
    return fd;
}

} // namespace

extern "C" int file_copy(const char *destination, const char *source, mode_t mode)
{
    const uid_t euid = ::geteuid();
    struct stat in_st, out_st;
    Fd in = open_own_file(source, O_RDONLY, 0, euid, true, in_st);
    if (!in)
        return -1;
    Fd out = open_own_file(destination, O_WRONLY | O_CREAT, mode, euid, false, out_st);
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
    // Cut only when the old content was longer, and the mode set only when
    // it differs: the copy runs on every rewrite of the store.
    int rc = 0;
    if (out_st.st_size > length) {
        do
            rc = ::ftruncate(out.get(), length);
        while (rc < 0 && errno == EINTR);
    }
    if (rc < 0 || ((out_st.st_mode & 07777) != (mode & 07777) && ::fchmod(out.get(), mode) < 0))
        return -1;
    do
        rc = ::fsync(out.get());
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}
