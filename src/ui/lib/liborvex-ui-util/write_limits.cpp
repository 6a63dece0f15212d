// write_limits.cpp - lifting the file-size limit and holding off SIGXFSZ
// while the store is written; making room for a store call's descriptors.
#include "write_limits.h"
#include "login_lock_store.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>

namespace orvex::store {

WriteLimits::WriteLimits() noexcept
{
    int saved_errno = errno;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_mask_);
    // A signal that was not held off cannot be waiting: it would have been
    // delivered.  Only one that the caller held off may be.
    sigset_t pending;
    was_pending_ = sigismember(&saved_mask_, SIGXFSZ) == 1 && sigpending(&pending) == 0 &&
                   sigismember(&pending, SIGXFSZ) == 1;
    active_ = true;
    if (getrlimit(RLIMIT_FSIZE, &saved_limit_) == 0 && saved_limit_.rlim_cur != RLIM_INFINITY) {
        struct rlimit up{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &up) == 0) {
            raised_ = true;
        } else if (saved_limit_.rlim_cur < saved_limit_.rlim_max) {
            up = {saved_limit_.rlim_max, saved_limit_.rlim_max};
            raised_ = setrlimit(RLIMIT_FSIZE, &up) == 0;
        }
    }
    errno = saved_errno;
}

WriteLimits::WriteLimits(WriteLimits &&other) noexcept
    : active_(other.active_), raised_(other.raised_), was_pending_(other.was_pending_), failed_(other.failed_),
      saved_limit_(other.saved_limit_), saved_mask_(other.saved_mask_)
{
    other.active_ = false;
}

WriteLimits::~WriteLimits()
{
    if (!active_)
        return;
    int saved_errno = errno;
    if (raised_)
        setrlimit(RLIMIT_FSIZE, &saved_limit_);
    // SIGXFSZ comes only with a write that failed with EFBIG.
    if (failed_ && !was_pending_) {
        sigset_t xfsz;
        sigemptyset(&xfsz);
        sigaddset(&xfsz, SIGXFSZ);
        const struct timespec now{0, 0};
        while (sigtimedwait(&xfsz, nullptr, &now) == SIGXFSZ) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    errno = saved_errno;
}

// ---- descriptors --------------------------------------------------------

namespace {

// The guards of the process: how many live, and the limit the caller had
// before the first of them raised it.
std::mutex descriptor_guards;
int live_guards = 0;
bool limit_raised = false;
struct rlimit caller_limit {};

// This thread's store call: how deep its guards go, whether it cannot
// have its descriptors, and the line that said so.
thread_local int guard_depth = 0;
thread_local bool descriptors_short = false;
thread_local char short_line[512] = "";

// The number of descriptors the first `need` free slots of the table
// reach: descriptors are handed out lowest first, so a limit of that
// number lets `need` more be opened, whatever the caller left open below
// it (a caller may pass on hundreds across exec).  `used` receives how
// many of the slots below it are taken.  `soft` is the limit in force.
//
// One poll() asks about a whole run of slots at once (a slot that holds
// no descriptor answers POLLNVAL): this runs on every store call, and a
// system call per slot would cost more than the call's own reads.  poll()
// refuses more entries than the soft limit, so a run is never longer.
rlim_t room_for(int need, rlim_t soft, rlim_t &used) noexcept
{
    constexpr size_t kRun = 64;
    const size_t run = soft == RLIM_INFINITY || soft >= kRun ? kRun : soft < 1 ? 1 : static_cast<size_t>(soft);
    struct pollfd slots[kRun];
    rlim_t base = 0;
    int free_slots = 0;
    used = 0;
    for (;;) {
        for (size_t i = 0; i < run; ++i)
            slots[i] = {static_cast<int>(base + i), 0, 0};
        if (poll(slots, run, 0) < 0) {
            if (errno == EINTR)
                continue; // the same run again
            // poll() refused: ask slot by slot.
            for (size_t i = 0; i < run; ++i)
                slots[i].revents = fcntl(slots[i].fd, F_GETFD) == -1 && errno == EBADF ? POLLNVAL : 0;
        }
        for (size_t i = 0; i < run; ++i) {
            if (slots[i].revents & POLLNVAL) {
                if (++free_slots == need)
                    return base + i + 1;
            } else {
                ++used;
            }
        }
        base += run;
    }
}

} // namespace

DescriptorLimit::DescriptorLimit(int need, const char *path) noexcept
{
    if (guard_depth++ > 0)
        return; // within a call that made its room (or was refused it) already
    outermost_ = true;
    descriptors_short = false;
    short_line[0] = '\0';
    const int saved_errno = errno;
    std::lock_guard guard(descriptor_guards);
    struct rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
        errno = saved_errno;
        return; // nothing to go by: the opens themselves will tell
    }
    if (live_guards == 0) {
        caller_limit = now;
        limit_raised = false;
    }
    ++live_guards;
    counted_ = true;
    rlim_t used = 0;
    const rlim_t wanted = room_for(need, now.rlim_cur, used);
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < wanted) {
        // Past the hard limit only where the process may raise that too.
        struct rlimit up{wanted, now.rlim_max == RLIM_INFINITY || now.rlim_max >= wanted ? now.rlim_max : wanted};
        if (setrlimit(RLIMIT_NOFILE, &up) == 0) {
            limit_raised = true;
        } else {
            descriptors_short = true;
            // As far as it goes, so that the log's socket has its
            // descriptor for the line that says why.
            struct rlimit most{now.rlim_max, now.rlim_max};
            if (now.rlim_cur < now.rlim_max && setrlimit(RLIMIT_NOFILE, &most) == 0)
                limit_raised = true;
            // Kept for the answers' reasons (open_file), as logged: the
            // store's own words and numbers, which the escaping leaves be.
            std::snprintf(short_line, sizeof short_line,
                          "failed to open %s: the call needs %d more descriptors beside the %ju open, and the "
                          "limit of open files is %ju (at most %ju): %s",
                          path, need, static_cast<uintmax_t>(used), static_cast<uintmax_t>(now.rlim_cur),
                          static_cast<uintmax_t>(now.rlim_max), std::strerror(EMFILE));
            log_err("%s", short_line);
        }
    }
    errno = saved_errno;
}

DescriptorLimit::~DescriptorLimit()
{
    --guard_depth;
    if (!outermost_)
        return;
    const int saved_errno = errno;
    descriptors_short = false;
    if (counted_) {
        std::lock_guard guard(descriptor_guards);
        if (--live_guards == 0 && limit_raised) {
            // Lowering a limit is always allowed, even below descriptors
            // that are open: none of the store's are.
            setrlimit(RLIMIT_NOFILE, &caller_limit);
            limit_raised = false;
        }
    }
    errno = saved_errno;
}

bool DescriptorLimit::short_now() noexcept { return descriptors_short; }

const char *DescriptorLimit::why_short() noexcept { return short_line; }

} // namespace orvex::store
