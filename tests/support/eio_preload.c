/*
 * eio_preload.c - a preloaded library that makes every read of one file
 * fail with EIO, as a failing disk would: the file is named by
 * ORVEX_EIO_PATH, and a read or pread of a descriptor open on it fails.
 * With ORVEX_EIO_STAT_PATH, every stat, lstat or fstatat of that name
 * fails with EIO too (whether or not something stands there), while its
 * open still works: the metadata of a failing disk.
 * For the tests that run the tool and the PAM stack as programs.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int broken(int fd)
{
    const char *path = getenv("ORVEX_EIO_PATH");
    char link[64], target[4096];
    ssize_t n;
    if (!path)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    target[n] = '\0';
    return strcmp(target, path) == 0;
}

ssize_t read(int fd, void *buf, size_t len)
{
    static ssize_t (*real)(int, void *, size_t);
    if (broken(fd)) {
        errno = EIO;
        return -1;
    }
    if (!real)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    return real(fd, buf, len);
}

ssize_t pread(int fd, void *buf, size_t len, off_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (broken(fd)) {
        errno = EIO;
        return -1;
    }
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return real(fd, buf, len, offset);
}

ssize_t pread64(int fd, void *buf, size_t len, off_t offset) { return pread(fd, buf, len, offset); }

/* Whether a stat of `path` fails: it is the name ORVEX_EIO_STAT_PATH gives. */
static int stat_broken(const char *path)
{
    const char *name = getenv("ORVEX_EIO_STAT_PATH");
    if (!name || !path || strcmp(name, path) != 0)
        return 0;
    errno = EIO;
    return 1;
}

#define EIO_STAT(fn, type)                                                                          \
    int fn(const char *path, struct type *st)                                                       \
    {                                                                                               \
        static int (*real)(const char *, struct type *);                                            \
        if (stat_broken(path))                                                                      \
            return -1;                                                                              \
        if (!real)                                                                                  \
            real = (int (*)(const char *, struct type *))dlsym(RTLD_NEXT, #fn);                     \
        return real(path, st);                                                                      \
    }
EIO_STAT(stat, stat)
EIO_STAT(lstat, stat)
EIO_STAT(stat64, stat64)
EIO_STAT(lstat64, stat64)

#define EIO_STATAT(fn, type)                                                                        \
    int fn(int dir, const char *path, struct type *st, int flags)                                   \
    {                                                                                               \
        static int (*real)(int, const char *, struct type *, int);                                  \
        if (stat_broken(path))                                                                      \
            return -1;                                                                              \
        if (!real)                                                                                  \
            real = (int (*)(int, const char *, struct type *, int))dlsym(RTLD_NEXT, #fn);           \
        return real(dir, path, st, flags);                                                          \
    }
EIO_STATAT(fstatat, stat)
EIO_STATAT(fstatat64, stat64)
