// store_limits_driver.cpp - a small login program for the limits test: run
// set-user-id root by an unprivileged user, with whatever resource limits
// that user chose, it records one failed login or locks an account, and
// prints the library's answer.
//
// Options, before the call:
//   --no-raise   gives up the capability to raise a hard resource limit
//   --free N     lowers the soft limit of open files to leave exactly N
//                descriptors free at the call (the caller's limit then)
//
//   store-limits-driver [--no-raise] update USER     login_lock_attempts_update
//   store-limits-driver [--no-raise] add USER MIN    login_lock_add
//   store-limits-driver [--no-raise] find USER       login_lock_find
//   store-limits-driver [--no-raise] clear-all       login_lock_clear_all
//
// and, as the PAM module and the tool ask it (the store's typed interface,
// from the store's static library linked beside the shared library):
//
//   store-limits-driver [--no-raise] store-find USER       find_lock
//   store-limits-driver [--no-raise] store-update USER     count_failure
//   store-limits-driver [--no-raise] store-clear-all       unlock_all
//   store-limits-driver [--no-raise] store-begin USER      begin_login (preauth)
//
// whose answers are printed as numbers: find 0 locked, 1 not locked, -1
// cannot tell; update the count or -1; clear-all 0 removed, 1 none, -1
// failed; begin the attempt's number or -1.
//
// It prints "rc=N euid=E fsize=SOFT/HARD sigxfsz=clear nofile=SOFT/HARD
// errno=E" on standard output (the limits and SIGXFSZ as the call left
// them, errno as the call left it, cleared before), and the library's error
// lines on standard error.  --no-raise first gives up the
// capability to raise a hard resource limit, as a program that is not root
// has none.
#include "orvex-ui-util.h"
#include "store.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

extern "C" void vsyslog(int priority, const char *format, va_list ap)
{
    if (priority > LOG_ERR)
        return;
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

namespace {

bool drop_sys_resource()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_SYS_RESOURCE % 32);
    data[CAP_SYS_RESOURCE / 32].effective &= ~bit;
    data[CAP_SYS_RESOURCE / 32].permitted &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

// What the call left of the caller's own settings: the file-size limit,
// and whether SIGXFSZ is blocked or waiting (it should be neither).
std::string limits_after()
{
    auto text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
    struct rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    sigset_t mask, pending;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    const char *xfsz = sigismember(&pending, SIGXFSZ) ? "pending" : sigismember(&mask, SIGXFSZ) ? "blocked" : "clear";
    struct rlimit n{};
    getrlimit(RLIMIT_NOFILE, &n);
    return "fsize=" + text(r.rlim_cur) + "/" + text(r.rlim_max) + " sigxfsz=" + xfsz + " nofile=" + text(n.rlim_cur) +
           "/" + text(n.rlim_max);
}

// Lowers the soft limit of open files so that exactly `n` descriptors can
// be opened: the limit stands at the (n+1)th free slot.
bool leave_free(int n)
{
    struct rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return false;
    int free_slots = 0;
    for (rlim_t fd = 0; fd < r.rlim_cur; ++fd) {
        if (fcntl(static_cast<int>(fd), F_GETFD) != -1 || errno != EBADF)
            continue;
        if (free_slots++ == n) {
            r.rlim_cur = fd;
            return setrlimit(RLIMIT_NOFILE, &r) == 0;
        }
    }
    return false;
}

int usage()
{
    std::fprintf(stderr, "usage: store-limits-driver [--no-raise] update USER | add USER MINUTES | find USER | "
                         "clear-all | store-find USER | store-update USER | store-clear-all | store-begin USER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    int free_at_call = -1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--no-raise") == 0) {
            if (!drop_sys_resource()) {
                std::perror("capset");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--free") == 0 && i + 1 < argc) {
            free_at_call = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (free_at_call >= 0 && !leave_free(free_at_call)) {
        std::perror("setrlimit");
        return 2;
    }
    if (argc - i < 1)
        return usage();
    int rc;
    errno = 0;
    if (std::strcmp(argv[i], "update") == 0 && argc - i == 2) {
        rc = login_lock_attempts_update(argv[i + 1]);
    } else if (std::strcmp(argv[i], "add") == 0 && argc - i == 3) {
        rc = login_lock_add(std::atoi(argv[i + 2]), argv[i + 1]);
    } else if (std::strcmp(argv[i], "find") == 0 && argc - i == 2) {
        login_lock_record record{};
        rc = login_lock_find(argv[i + 1], &record);
    } else if (std::strcmp(argv[i], "clear-all") == 0 && argc - i == 1) {
        rc = login_lock_clear_all();
    } else if (std::strcmp(argv[i], "store-find") == 0 && argc - i == 2) {
        login_lock_record record{};
        const orvex::store::Lock state = orvex::store::find_lock(argv[i + 1], record).state;
        rc = state == orvex::store::Lock::locked ? 0 : state == orvex::store::Lock::not_locked ? 1 : -1;
    } else if (std::strcmp(argv[i], "store-update") == 0 && argc - i == 2) {
        rc = orvex::store::count_failure(argv[i + 1]).count;
    } else if (std::strcmp(argv[i], "store-begin") == 0 && argc - i == 2) {
        rc = orvex::store::begin_login(argv[i + 1], orvex::store::LoginRules{}).count.count;
    } else if (std::strcmp(argv[i], "store-clear-all") == 0 && argc - i == 1) {
        const orvex::store::Removed state = orvex::store::unlock_all().locks.state;
        rc = state == orvex::store::Removed::removed ? 0 : state == orvex::store::Removed::none ? 1 : -1;
    } else {
        return usage();
    }
    const int error = errno;
    std::printf("rc=%d euid=%d %s errno=%d\n", rc, static_cast<int>(geteuid()), limits_after().c_str(), error);
    if (free_at_call >= 0) {
        // Room again for what runs at exit (a leak checker opens /proc).
        struct rlimit r{};
        if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
            r.rlim_cur = r.rlim_max;
            setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    return 0;
}
