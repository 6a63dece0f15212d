// sys_io.h - the library's system-call seam: the file system calls of the
// lock-out store, the line reader and the permission files, in one place.
//
// Every file operation of these goes through the wrappers, so that
// the whole of its interaction with the kernel can be read (and, in tests,
// interposed) at one seam.  Each wrapper retries on EINTR where retrying is
// the right answer, and otherwise reports -1 with errno set, like the call
// it wraps.
//
// The calls that make a descriptor (open, dup, opendir) are also the one
// place where a refused descriptor (EMFILE) can be made room for: a thread
// whose limit of open files someone looks after (the store's descriptor
// guard, for the length of a store call) names a function that tries to
// make room, and the call is tried again after each success of it, a few
// times at most (another thread may take the room first).
#ifndef ORVEX_UI_UTIL_SYS_IO_H
#define ORVEX_UI_UTIL_SYS_IO_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>

namespace orvex::sys {

// Asked when a call below is refused a descriptor (EMFILE): true when
// there may be room now, false (errno set) when none can be had.
using MakeRoom = bool (*)() noexcept;
// Names this thread's `make_room` (nullptr: none); returns the one before.
MakeRoom set_make_room(MakeRoom make_room) noexcept;

int open(const char *path, int flags, mode_t mode) noexcept;
int close(int fd) noexcept;
int dup(int fd) noexcept;
int flock_ex(int fd) noexcept;
ssize_t read(int fd, void *buf, size_t len) noexcept;
ssize_t pread(int fd, void *buf, size_t len, off_t offset) noexcept;
// Writes all of `len` bytes, or fails; a short write leaves errno ENOSPC
// when the kernel did not say otherwise.
bool write_all(int fd, const void *buf, size_t len) noexcept;
// Writes all of `len` bytes at `offset`, or fails.
bool pwrite_all(int fd, const void *buf, size_t len, off_t offset) noexcept;
off_t lseek(int fd, off_t off, int whence) noexcept;
int ftruncate(int fd, off_t len) noexcept;
int fsync(int fd) noexcept;
// Flushes the file's data (and the size, where it changed), not its other
// metadata: for an overwrite in place, which changes nothing else.
int fdatasync(int fd) noexcept;
int fstat(int fd, struct stat *st) noexcept;
int fchmod(int fd, mode_t mode) noexcept;
int futimens(int fd, const struct timespec times[2]) noexcept;
int unlink(const char *path) noexcept;
int rmdir(const char *path) noexcept;
DIR *opendir(const char *path) noexcept;

} // namespace orvex::sys

#endif
