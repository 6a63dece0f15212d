// write_limits.h - the file-size limit and SIGXFSZ, lifted while the store
// is written.
//
// The library runs inside set-user-id login programs, which inherit their
// caller's resource limits and signal mask.  A caller that sets a small
// RLIMIT_FSIZE ("ulimit -f 0") would otherwise have the first store write
// raise SIGXFSZ and kill the process before the failed login is counted.
// While a WriteLimits lives, the soft limit is raised to the hard one (to
// unlimited where the process may raise the hard limit as well) and SIGXFSZ
// is held off in the calling thread; a write that still passes the limit
// fails with EFBIG, and the call reports it.  A SIGXFSZ that such a write
// raised is taken back before the mask is restored, so it never arrives
// later.
//
// Limits belong to the whole process: other threads of the caller see the
// raised limit for as long as the guard lives.
#ifndef ORVEX_UI_UTIL_WRITE_LIMITS_H
#define ORVEX_UI_UTIL_WRITE_LIMITS_H

#include <csignal>
#include <sys/resource.h>

namespace orvex::store {

class WriteLimits {
public:
    WriteLimits() noexcept;
    WriteLimits(WriteLimits &&other) noexcept;
    WriteLimits &operator=(WriteLimits &&) = delete;
    WriteLimits(const WriteLimits &) = delete;
    WriteLimits &operator=(const WriteLimits &) = delete;
    ~WriteLimits();

private:
    bool active_ = false;
    bool raised_ = false;         // the limit was changed and must be put back
    bool was_pending_ = false;    // a SIGXFSZ was already waiting: it stays
    struct rlimit saved_limit_ {};
    sigset_t saved_mask_;
};

} // namespace orvex::store

#endif
