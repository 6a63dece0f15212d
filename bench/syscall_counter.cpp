// syscall_counter.cpp - the benchmark program's own entry points for the
// system calls of the lock-out store: each counts itself and forwards to
// the C library's.
#include "syscall_counter.h"

#include <csignal>
#include <cstdio>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::bench {

namespace {

// Plain longs at namespace scope start at zero before any code of the process runs, so a wrapper
// called while other objects are still being initialised already finds valid counters. The
// wrappers below raise them without locks or atomics.
long counted, synced, created;

// F appears only as the return type, so the caller must name it. It has to match the C function's
// true signature, as the cast checks nothing.
template <typename F> F real(const char *name)
{
    // RTLD_NEXT starts the search after the object holding this code. A search from the start
    // would find the wrapper of the same name again, and it would call itself without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Nothing here resets the counters, so the cost of a stretch of code is the difference between two
// readings: 40 before and 47 after means seven calls.
long syscalls() { return counted; }
long syncs() { return synced; }
long exclusive_creations() { return created; }

} // namespace orvex::bench

using orvex::bench::counted;
using orvex::bench::created;
using orvex::bench::synced;
using orvex::bench::real;

// Each forwards to the C library's function of the same name.
#define ORVEX_COUNTED(ret, name, params, args)                                                                         \
    ret name params                                                                                                    \
    {                                                                                                                  \
        static auto fn = real<ret(*) params>(#name);                                                                   \
        ++counted;                                                                                                     \
        return fn args;                                                                                                \
    }

extern "C" {

// Written out by hand because the macro's argument list cannot pass on a variadic parameter.
int open(const char *path, int flags, ...)
{
    // Handed on with every open. The C library ignores it unless the flags ask for a new file, so
    // zero does no harm otherwise.
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // The static makes the lookup happen once, on the first call. The pointer type keeps the "..."
    // so that the call follows the convention for variadic functions.
    static auto fn = real<int (*)(const char *, int, ...)>("open");
    ++counted;
    // Comparing with the whole mask demands both bits: O_CREAT alone adds 0, O_CREAT | O_EXCL adds
    // 1. The sum is made before the call, so an attempt that fails because the file exists is
    // included.
    created += (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    return fn(path, flags, mode);
}

// Shares its counters with open(), so an exclusive creation relative to a directory descriptor
// also shows in exclusive_creations().
int openat(int dir, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    static auto fn = real<int (*)(int, const char *, int, ...)>("openat");
    ++counted;
    created += (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    return fn(dir, path, flags, mode);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    // The argument's type depends on cmd: an int for F_SETFD, a pointer to struct flock for
    // F_SETLK. On 64-bit Linux a long is wide enough to carry either one through.
    long arg = va_arg(ap, long);
    va_end(ap);
    static auto fn = real<int (*)(int, int, ...)>("fcntl");
    ++counted;
    return fn(fd, cmd, arg);
}

// In each entry the parenthesised parameters serve twice, in the definition and in the pointer
// type, and the arguments must repeat their names in the same order. The name itself becomes the
// string looked up, so it must be the exact C symbol.
ORVEX_COUNTED(int, close, (int fd), (fd))
ORVEX_COUNTED(ssize_t, read, (int fd, void *buf, size_t len), (fd, buf, len))
ORVEX_COUNTED(ssize_t, write, (int fd, const void *buf, size_t len), (fd, buf, len))
ORVEX_COUNTED(ssize_t, pread, (int fd, void *buf, size_t len, off_t off), (fd, buf, len, off))
ORVEX_COUNTED(ssize_t, pwrite, (int fd, const void *buf, size_t len, off_t off), (fd, buf, len, off))
ORVEX_COUNTED(off_t, lseek, (int fd, off_t off, int whence), (fd, off, whence))
ORVEX_COUNTED(int, ftruncate, (int fd, off_t len), (fd, len))
// The calls that wait for the disk count twice: as calls, and as syncs.
#define ORVEX_SYNC(ret, name, params, args)                                                                            \
    ret name params                                                                                                    \
    {                                                                                                                  \
        static auto fn = real<ret(*) params>(#name);                                                                   \
        ++counted;                                                                                                     \
        ++synced;                                                                                                      \
        return fn args;                                                                                                \
    }

ORVEX_SYNC(int, fsync, (int fd), (fd))
ORVEX_SYNC(int, fdatasync, (int fd), (fd))
ORVEX_SYNC(int, sync_file_range, (int fd, off_t off, off_t len, unsigned flags), (fd, off, len, flags))
ORVEX_SYNC(int, syncfs, (int fd), (fd))
ORVEX_SYNC(void, sync, (), ())
ORVEX_COUNTED(int, flock, (int fd, int op), (fd, op))
ORVEX_COUNTED(int, fstat, (int fd, struct stat *st), (fd, st))
ORVEX_COUNTED(int, fchmod, (int fd, mode_t mode), (fd, mode))
ORVEX_COUNTED(int, fchown, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))
ORVEX_COUNTED(int, unlink, (const char *path), (path))
ORVEX_COUNTED(int, rmdir, (const char *path), (path))
ORVEX_COUNTED(int, rename, (const char *from, const char *to), (from, to))
ORVEX_COUNTED(int, dup, (int fd), (fd))
ORVEX_COUNTED(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
ORVEX_COUNTED(int, sigprocmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
ORVEX_COUNTED(int, sigpending, (sigset_t * set), (set))
ORVEX_COUNTED(int, sigtimedwait, (const sigset_t *set, siginfo_t *info, const struct timespec *timeout),
              (set, info, timeout))
ORVEX_COUNTED(uid_t, geteuid, (), ())
ORVEX_COUNTED(int, getrlimit, (__rlimit_resource_t what, struct rlimit *lim), (what, lim))
ORVEX_COUNTED(int, setrlimit, (__rlimit_resource_t what, const struct rlimit *lim), (what, lim))

} // extern "C"
