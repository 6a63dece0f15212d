// fault_injection.cpp - the test program's own system-call entry points.
#include "fault_injection.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::test {

namespace {

// Starts with nth 0, so nothing is counted or made to fail before the first arm().
Fault armed;
// Borrowed, not owned: it must stay alive until set_observer() replaces it.
FsObserver *observer;
bool has_fired;
// Set by strike() when it returns true, and read by write() straight after; it means nothing at
// other times.
bool short_now;
// One counter for each kind, with the total in the last slot, so `any` has to stay the last
// enumerator.
std::array<long, static_cast<size_t>(Call::any) + 1> counts;

// RTLD_NEXT looks past this program's own definition to the next one, the C library's; a plain
// call by name would come back to the wrapper. F must match the function's real signature, as the
// cast checks nothing. Callers keep the result in a static, so each looks it up once.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts the call; true when it is the one that must fail (errno set).
bool strike(Call call)
{
    // Counting stops here when nothing is armed, which keeps the last counts readable after
    // disarm().
    if (armed.nth == 0)
        return false;
    ++counts[static_cast<size_t>(call)];
    long n = ++counts[static_cast<size_t>(Call::any)];
    // The Nth call is reckoned among its own kind, unless the fault is for any kind, when the
    // total decides.
    if (armed.call != Call::any)
        n = counts[static_cast<size_t>(call)];
    // The failing calls run from nth up to, but not including, nth + times: with nth 3 and times
    // 2, calls 3 and 4 fail and call 5 goes through.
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

// The 8 is the length of the prefix with its closing slash, so "/var/db" itself does not match. A
// null path does not either.
bool store_path(const char *path) { return path && std::strncmp(path, "/var/db/", 8) == 0; }

// Whether a call on `path` counts: under /var/db, and the armed path if
// there is one.
bool counted_path(const char *path)
{
    return store_path(path) && (!armed.path || std::strcmp(path, armed.path) == 0);
}

// Reports a call that succeeded to the observer; `rc` is its result.
template <typename Rc> Rc report(Rc rc, FsCall call)
{
    if (observer && rc >= 0) {
        // The observer may make calls that change errno; the caller of the wrapped function must
        // not notice.
        int saved = errno;
        observer->seen(call);
        errno = saved;
    }
    return rc;
}

// Where the last `n` bytes written through `fd` went: just before its
// offset now (which O_APPEND has moved to the old end of the file).
long long written_at(int fd, ssize_t n)
{
    // Uses the real lseek(), so this query is neither counted nor failed as Call::lseek. If 50
    // bytes leave the offset at 150, they went to 100.
    static auto seek = real<off_t (*)(int, off_t, int)>("lseek");
    return static_cast<long long>(seek(fd, 0, SEEK_CUR)) - n;
}

} // namespace

void arm(const Fault &fault)
{
    counts.fill(0);
    has_fired = false;
    armed = fault;
}

// Leaves the counters and has_fired alone, so calls() and fired() still answer for the fault just
// ended.
void disarm() { armed = Fault{}; }

long calls(Call call) { return counts[static_cast<size_t>(call)]; }

bool fired() { return has_fired; }

void set_observer(FsObserver *o) { observer = o; }

} // namespace orvex::test

using orvex::test::Call;
using orvex::test::FsCall;
using orvex::test::report;
using orvex::test::strike;
using Kind = orvex::test::FsCall::Kind;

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
    // strike() has to come last: it counts the call, and opens on other paths or with a skipped
    // flag must not move the count.
    if (orvex::test::counted_path(path) && !(flags & orvex::test::armed.skip_flags) && strike(Call::open))
        return -1;
    static auto fn = orvex::test::real<int (*)(const char *, int, ...)>("open");
    struct stat st;
    // Has to be asked before the real open, after which the name would exist either way. Without
    // an observer the extra lstat() is saved.
    const bool created = orvex::test::observer && (flags & O_CREAT) && ::lstat(path, &st) < 0;
    int fd = fn(path, flags, mode);
    return report(fd, {.kind = Kind::open, .fd = fd, .path = path, .flags = flags, .created = created});
}

ssize_t read(int fd, void *buf, size_t len)
{
    if (strike(Call::read))
        return -1;
    static auto fn = orvex::test::real<ssize_t (*)(int, void *, size_t)>("read");
    const ssize_t n = fn(fd, buf, len);
    return report(n, {.kind = Kind::read, .fd = fd, .length = n > 0 ? static_cast<size_t>(n) : 0});
}

ssize_t write(int fd, const void *buf, size_t len)
{
    static auto fn = orvex::test::real<ssize_t (*)(int, const void *, size_t)>("write");
    ssize_t n;
    // Descriptors 0 to 2 are left out, so the test program's own output neither uses up the count
    // nor fails.
    if (fd > 2 && strike(Call::write)) {
        if (!orvex::test::short_now || len < 2)
            return -1;
        // The half is really written and its length returned: of 5 bytes, 2 are stored and the
        // caller has to deal with the other 3.
        n = fn(fd, buf, len / 2);
    } else {
        n = fn(fd, buf, len);
    }
    if (n < 0 || !orvex::test::observer)
        return n;
    // Reports n, the bytes stored, and not len, so that after a short write the observer sees just
    // the part that reached the file.
    return report(n, {.kind = Kind::write, .fd = fd, .offset = orvex::test::written_at(fd, n), .data = buf,
                      .length = static_cast<size_t>(n)});
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t off)
{
    static auto fn = orvex::test::real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    ssize_t n;
    if (fd > 2 && strike(Call::write)) {
        // A write within one 512-byte block of a file stores all of it or
        // none: the kernel copies it into one page whole, and the one limit
        // that could cut it, the file size's, the store checks first.
        const bool one_block = len > 0 && off / 512 == (off + static_cast<off_t>(len) - 1) / 512;
        if (orvex::test::short_now && one_block)
            errno = orvex::test::armed.error;
        if (!orvex::test::short_now || len < 2 || one_block)
            return -1;
        n = fn(fd, buf, len / 2, off);
    } else {
        n = fn(fd, buf, len, off);
    }
    return report(n, {.kind = Kind::write, .fd = fd, .offset = off, .data = buf, .length = static_cast<size_t>(n)});
}

ssize_t pread(int fd, void *buf, size_t len, off_t off)
{
    if (strike(Call::pread))
        return -1;
    static auto fn = orvex::test::real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    const ssize_t n = fn(fd, buf, len, off);
    return report(n, {.kind = Kind::read, .fd = fd, .offset = off, .length = n > 0 ? static_cast<size_t>(n) : 0});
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
    // The new length travels in the `offset` field.
    return report(fn(fd, len), {.kind = Kind::ftruncate, .fd = fd, .offset = len});
}

int fsync(int fd)
{
    // The failing call never reaches the real fsync(), so the observer sees no sync for it.
    if (strike(Call::fsync))
        return -1;
    static auto fn = orvex::test::real<int (*)(int)>("fsync");
    return report(fn(fd), {.kind = Kind::fsync, .fd = fd});
}

int fdatasync(int fd)
{
    if (strike(Call::fsync))
        return -1;
    static auto fn = orvex::test::real<int (*)(int)>("fdatasync");
    return report(fn(fd), {.kind = Kind::fdatasync, .fd = fd});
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
    // A number or a pointer, depending on cmd; it is carried as a long and handed on as it came.
    long arg = va_arg(ap, long);
    va_end(ap);
    if (strike(Call::fcntl))
        return -1;
    static auto fn = orvex::test::real<int (*)(int, int, ...)>("fcntl");
    int rc = fn(fd, cmd, arg);
    // Only these two commands make a new descriptor, which the observer needs to link with the old
    // one; other results are returned unreported.
    if (cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC)
        return rc;
    return report(rc, {.kind = Kind::dup, .fd = rc, .from_fd = fd});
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
    // The path is tested first, so removing files elsewhere does not advance the count.
    if (orvex::test::counted_path(path) && strike(Call::unlink))
        return -1;
    static auto fn = orvex::test::real<int (*)(const char *)>("unlink");
    return report(fn(path), {.kind = Kind::unlink, .path = path});
}

int fchmod(int fd, mode_t mode)
{
    static auto fn = orvex::test::real<int (*)(int, mode_t)>("fchmod");
    return report(fn(fd, mode), {.kind = Kind::fchmod, .fd = fd, .mode = mode});
}

int chmod(const char *path, mode_t mode)
{
    static auto fn = orvex::test::real<int (*)(const char *, mode_t)>("chmod");
    return report(fn(path, mode), {.kind = Kind::chmod, .path = path, .mode = mode});
}

int rename(const char *from, const char *to)
{
    static auto fn = orvex::test::real<int (*)(const char *, const char *)>("rename");
    return report(fn(from, to), {.kind = Kind::rename, .path = from, .to = to});
}

// No strike() here, so closing a descriptor does not count even towards Call::any.
int close(int fd)
{
    static auto fn = orvex::test::real<int (*)(int)>("close");
    // Reported first: once closed, the number may be handed out again.
    report(0, {.kind = Kind::close, .fd = fd});
    return fn(fd);
}

} // extern "C"
