// fault_injection.cpp - the test program's own system-call entry points.
#include "fault_injection.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::test {

namespace {

Fault armed;
bool has_fired;
bool short_now;
std::array<long, static_cast<size_t>(Call::any) + 1> counts;

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts the call; true when it is the one that must fail (errno set).
bool strike(Call call)
{
    if (armed.nth == 0)
        return false;
    ++counts[static_cast<size_t>(call)];
    long n = ++counts[static_cast<size_t>(Call::any)];
    if (armed.call != Call::any)
        n = counts[static_cast<size_t>(call)];
    if ((armed.call == Call::any || armed.call == call) && n >= armed.nth && n < armed.nth + armed.times) {
        has_fired = true;
        // Only the first failing write is short; later ones fail outright.
        short_now = call == Call::write && armed.short_write && n == armed.nth;
        if (!short_now)
            errno = armed.error;
        return true;
    }
    return false;
}

bool store_path(const char *path) { return path && std::strncmp(path, "/var/db/", 8) == 0; }

} // namespace

void arm(const Fault &fault)
{
    counts.fill(0);
    has_fired = false;
    armed = fault;
}

void disarm() { armed = Fault{}; }

long calls(Call call) { return counts[static_cast<size_t>(call)]; }

bool fired() { return has_fired; }

} // namespace orvex::test

using orvex::test::Call;
using orvex::test::strike;

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (orvex::test::store_path(path) && strike(Call::open))
        return -1;
    static auto fn = orvex::test::real<int (*)(const char *, int, ...)>("open");
    return fn(path, flags, mode);
}

ssize_t read(int fd, void *buf, size_t len)
{
    if (strike(Call::read))
        return -1;
    static auto fn = orvex::test::real<ssize_t (*)(int, void *, size_t)>("read");
    return fn(fd, buf, len);
}

ssize_t write(int fd, const void *buf, size_t len)
{
    static auto fn = orvex::test::real<ssize_t (*)(int, const void *, size_t)>("write");
    if (fd > 2 && strike(Call::write)) {
        if (!orvex::test::short_now || len < 2)
            return -1;
        return fn(fd, buf, len / 2);
    }
    return fn(fd, buf, len);
}

ssize_t pread(int fd, void *buf, size_t len, off_t off)
{
    if (strike(Call::pread))
        return -1;
    static auto fn = orvex::test::real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return fn(fd, buf, len, off);
}

off_t lseek(int fd, off_t off, int whence)
{
    if (strike(Call::lseek))
        return -1;
    static auto fn = orvex::test::real<off_t (*)(int, off_t, int)>("lseek");
    return fn(fd, off, whence);
}

int ftruncate(int fd, off_t len)
{
    if (strike(Call::ftruncate))
        return -1;
    static auto fn = orvex::test::real<int (*)(int, off_t)>("ftruncate");
    return fn(fd, len);
}

int fsync(int fd)
{
    if (strike(Call::fsync))
        return -1;
    static auto fn = orvex::test::real<int (*)(int)>("fsync");
    return fn(fd);
}

int flock(int fd, int op)
{
    if (strike(Call::flock))
        return -1;
    static auto fn = orvex::test::real<int (*)(int, int)>("flock");
    return fn(fd, op);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    if (strike(Call::fcntl))
        return -1;
    static auto fn = orvex::test::real<int (*)(int, int, ...)>("fcntl");
    return fn(fd, cmd, arg);
}

int fstat(int fd, struct stat *st)
{
    if (strike(Call::fstat))
        return -1;
    static auto fn = orvex::test::real<int (*)(int, struct stat *)>("fstat");
    return fn(fd, st);
}

int unlink(const char *path)
{
    if (orvex::test::store_path(path) && strike(Call::unlink))
        return -1;
    static auto fn = orvex::test::real<int (*)(const char *)>("unlink");
    return fn(path);
}

} // extern "C"
