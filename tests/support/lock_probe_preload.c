/*
 * lock_probe_preload.c - a preloaded library that looks, at every open of
 * some files, whether another file is held locked: the tests' way to see
 * the lock order of a login from outside.
 *
 * Every successful open of a path that begins with ORVEX_PROBE_OPEN tries
 * an exclusive flock() of ORVEX_PROBE_LOCK without waiting, from a
 * descriptor of its own (flock locks of one process's separate opens
 * exclude each other), and appends a line to ORVEX_PROBE_OUT: "held" when
 * the lock is taken by someone, "free" when the probe got it (and lets it
 * go at once), "missing" when there is no file to lock.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static open_fn real_open(void)
{
    static open_fn real;
    if (!real)
        real = (open_fn)dlsym(RTLD_NEXT, "open");
    return real;
}

static void probe(const char *path)
{
    const char *watched = getenv("ORVEX_PROBE_OPEN");
    const char *locked = getenv("ORVEX_PROBE_LOCK");
    const char *out = getenv("ORVEX_PROBE_OUT");
    const char *seen = "missing";
    int saved = errno, fd, report;
    if (!watched || !locked || !out || !path || strncmp(path, watched, strlen(watched)) != 0)
        return;
    fd = real_open()(locked, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            seen = "free";
            flock(fd, LOCK_UN);
        } else {
            seen = errno == EWOULDBLOCK ? "held" : "cannot-tell";
        }
        close(fd);
    }
    report = real_open()(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (report >= 0) {
        char line[4096 + 16];
        const int n = snprintf(line, sizeof line, "%s %s\n", seen, path);
        if (n > 0) {
            const ssize_t written = write(report, line, (size_t)n);
            (void)written; /* a line lost shows as a missing report */
        }
        close(report);
    }
    errno = saved;
}

static mode_t mode_of(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    int fd;
    va_start(ap, flags);
    fd = real_open()(path, flags, mode_of(flags, ap));
    va_end(ap);
    if (fd >= 0)
        probe(path);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    mode_t mode;
    va_start(ap, flags);
    mode = mode_of(flags, ap);
    va_end(ap);
    return open(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    static openat_fn real;
    va_list ap;
    int fd;
    if (!real)
        real = (openat_fn)dlsym(RTLD_NEXT, "openat");
    va_start(ap, flags);
    fd = real(dir, path, flags, mode_of(flags, ap));
    va_end(ap);
    if (fd >= 0)
        probe(path);
    return fd;
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list ap;
    mode_t mode;
    va_start(ap, flags);
    mode = mode_of(flags, ap);
    va_end(ap);
    return openat(dir, path, flags, mode);
}
