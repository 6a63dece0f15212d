// write_limits.cpp - lifting the file-size limit and holding off SIGXFSZ
// while the store is written.
#include "write_limits.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace orvex::store {

WriteLimits::WriteLimits() noexcept
{
    int saved_errno = errno;
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &saved_mask_);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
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
    : active_(other.active_), raised_(other.raised_), was_pending_(other.was_pending_),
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
    if (!was_pending_) {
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

} // namespace orvex::store
