// file_copy.cpp - copies a file's content into another file in place.
//
// The destination is rewritten through its own inode, never replaced by a
// new file: the lock-out store's flock() lock belongs to the open file, and
// the processes waiting for it must read the new content once they get it.
// The destination is opened without taking a lock: its caller already
// holds the lock, and asking for it again would wait for ever.
#include "platform/file_copy.h"

#include "fd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::Fd;

extern "C" int file_copy(const char *destination, const char *source, mode_t mode)
{
    Fd in(::open(source, O_RDONLY | O_CLOEXEC));
    if (!in)
        return -1;
    Fd out(::open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!out)
        return -1;

    std::string content;
    if (!platform::read_all(in.get(), content) || !platform::write_all(out.get(), content.data(), content.size()))
        return -1;
    int rc;
    do
        rc = ::ftruncate(out.get(), static_cast<off_t>(content.size()));
    while (rc < 0 && errno == EINTR);
    if (rc < 0 || ::fchmod(out.get(), mode) < 0)
        return -1;
    do
        rc = ::fsync(out.get());
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}
