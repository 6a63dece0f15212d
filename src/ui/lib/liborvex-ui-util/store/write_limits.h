// write_limits.h - the limits a caller sets, lifted while the store is
// used: the file-size limit and SIGXFSZ while the store is written
// (WriteLimits), the number of open files for a whole store call
// (DescriptorLimit).
//
// The library runs inside set-user-id login programs, which inherit their
// caller's resource limits and signal mask.  A caller that sets a small
// RLIMIT_FSIZE ("ulimit -f 0") would otherwise have the first store write
// raise SIGXFSZ and kill the process before the failed login is counted.
// While a WriteLimits lives, the soft limit is raised to the hard one (to
// unlimited where the process may raise the hard limit as well), and every
// catchable signal (SIGXFSZ among them) is held off in the calling thread,
// so that no handler ends the process in the middle of a copy-back either.
// A write that still passes the limit fails with EFBIG, and the call
// reports it.  A SIGXFSZ that such a write raised is taken back before the
// mask is restored, so it never arrives later: the owner calls failed()
// when a write failed, and only then is a pending SIGXFSZ looked for.
//
// Limits belong to the whole process: other threads of the caller see the
// raised limit for as long as the guard lives.
//
// Only the outermost guard of a thread acts: a store operation that makes
// several writes (a failed login's count and its record) holds one guard
// over all of them, and the guards of the writes within it ask the system
// nothing.  An inner guard's failure is handed to the outermost one, which
// takes back a SIGXFSZ that the failed write raised.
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

    // A write under the guard failed: it may have raised SIGXFSZ.
    void failed() noexcept { failed_ = true; }

private:
    bool counted_ = false;        // among the thread's guards (not moved from)
    bool active_ = false;         // the outermost guard: it acted for its thread
    bool raised_ = false;         // the limit was changed and must be put back
    bool was_pending_ = false;    // a SIGXFSZ was already waiting: it stays
    bool failed_ = false;
    struct rlimit saved_limit_ {};
    sigset_t saved_mask_;
};

// A caller that lowers RLIMIT_NOFILE ("ulimit -n 4") would otherwise have
// a store file, its temporary file or the copy between them fail to open
// in the middle of a call, and a query that cannot open the lock file
// would pass for "not locked".  Each question and change of the store's
// interface (store.h) holds a DescriptorLimit for its whole call, naming
// the most descriptors it holds at once (the public header lists them for
// the exported functions over them), so that the PAM module and the tool,
// which ask the interface directly, have the same room as a caller of the
// exported functions.  The guard makes sure that many descriptors can be
// opened: it raises the soft limit as far as needed (up to the hard limit,
// or past it where the process may raise the hard limit too) and puts the
// limit back when the last guard of the process goes.  Where that many
// cannot be had, nothing of the store is opened: the guard logs why at
// LOG_ERR, and every open_file() of the call (and of the calls it makes)
// answers unreadable with EMFILE, so that each function takes its usual
// path for a store file that cannot be opened.
//
// Only the outermost guard of a thread counts: the need it names covers
// every call made inside it (a lookup that drops an expired lock and
// forgets the user's count), so a guard within it changes nothing and
// asks the system nothing.
//
// As with WriteLimits, the limit belongs to the whole process: the
// outermost guards of all threads share one count, and the caller's limit
// is put back, exactly, when the last of them goes; no guard lowers the
// limit while another needs the room.  That holds across the copies of
// the store in one process too (the PAM module's own and the shared
// library's, in a login program that links the library): every copy finds
// the same count (write_limits.cpp says how).
class DescriptorLimit {
public:
    // `need`: descriptors the call holds at once, at most; `path`: the
    // store file it opens first, for the log message.
    DescriptorLimit(int need, const char *path) noexcept;
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    ~DescriptorLimit();

    // Whether this thread's store call (or one that it is part of) could
    // not have its descriptors: open_file() then answers unreadable, EMFILE.
    static bool short_now() noexcept;
    // The line that the short call logged, for its answers' reasons.
    static const char *why_short() noexcept;

private:
    bool outermost_ = false; // this guard acted for its thread
    bool counted_ = false;   // among the process's guards
};

} // namespace orvex::store

#endif
