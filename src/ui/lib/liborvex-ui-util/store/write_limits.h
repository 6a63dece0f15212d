// write_limits.h - the limits a caller sets, lifted while the store is
// used: the file-size limit and SIGXFSZ while the store is written
// (WriteLimits), the number of open files for a whole store call
// (DescriptorLimit), raised only when a descriptor is refused.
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
// A write that is one system call on a descriptor held (a line appended
// to a regular file) cannot be cut in half by a signal: all it needs
// guarding against is the file-size limit.  Its guard is given the
// offset where the write ends, asks the limit once, and does all of the
// above only when the limit could be reached by that write (a soft limit
// below its end); otherwise it does nothing more.  A truncation that does
// not grow a file needs no guard at all.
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

#include "sys_io.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace orvex::store {

class WriteLimits {
public:
    // For writes of several steps (a rewrite and its copy-back).
    WriteLimits() noexcept;
    // For one write, in one system call, that ends at offset `end`.
    explicit WriteLimits(off_t end) noexcept;
    WriteLimits(WriteLimits &&) = delete;
    WriteLimits &operator=(WriteLimits &&) = delete;
    WriteLimits(const WriteLimits &) = delete;
    WriteLimits &operator=(const WriteLimits &) = delete;
    ~WriteLimits();

    // A write under the guard failed: it may have raised SIGXFSZ.
    void failed() noexcept { failed_ = true; }
    // Whether a write ending at `end` is below the file-size limit in
    // force under the guard: one that is not may be cut short.
    bool covers(off_t end) const noexcept
    {
        return limit_ == RLIM_INFINITY || (end >= 0 && limit_ >= static_cast<rlim_t>(end));
    }

private:
    // Holds the signals off and lifts the limit; `limit` is the limit in
    // force when the caller has asked it already.
    void hold(const struct rlimit *limit) noexcept;

    bool counted_ = false;        // among the thread's guards (not moved from)
    bool active_ = false;         // the outermost guard: it acted for its thread
    bool raised_ = false;         // the limit was changed and must be put back
    bool was_pending_ = false;    // a SIGXFSZ was already waiting: it stays
    bool failed_ = false;
    rlim_t limit_ = RLIM_INFINITY; // the file-size limit in force under the guard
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
// exported functions.
//
// The guard asks the system nothing while the caller's limit leaves room:
// every descriptor the store makes (sys_io.h's open, dup and opendir, and
// the copy of recovery) is made at one point, and only when one is refused
// (EMFILE) does the guard look at the descriptor table and raise the soft
// limit far enough for the call's whole need beside whatever is open (up
// to the hard limit, or past it where the process may raise the hard limit
// too), and the refused call is made again.  Where no more can be had, the
// guard logs why at LOG_ERR, the refused call fails with EMFILE, and so
// does every open_file() of the call after it (and of the calls it makes),
// so that each function takes its usual path for a store file that cannot
// be opened.  A line logged within a guard makes sure first that the log's
// socket can be had (log lines are rare: this is the only place where the
// table is looked at before a refusal).  The limit is put back when the
// last guard of the process that raised it goes.
//
// A call that changes several files under one answer (unlocking every
// account, and its counts) asks for its room before it begins instead
// (Room::before), as every call once did: a refusal in its middle would
// leave the locks gone and the counts kept under an answer of success.
// Where that room cannot be had, it opens nothing.
//
// Only the outermost guard of a thread counts: the need it names covers
// every call made inside it (a lookup that drops an expired lock and
// forgets the user's count), so a guard within it changes nothing and
// asks the system nothing.
//
// As with WriteLimits, the limit belongs to the whole process: the
// outermost guards of all threads that raised it share one count, and the
// caller's limit is put back, exactly, when the last of them goes; no
// guard lowers the limit while another that raised it lives.  (A call
// that had no need to raise it may find it lowered under it: its next
// refused descriptor raises it again.)  That holds across the copies of
// the store in one process too (the PAM module's own and the shared
// library's, in a login program that links the library): every copy finds
// the same count (write_limits.cpp says how).
class DescriptorLimit {
public:
    // `need`: descriptors the call holds at once, at most; `path`: the
    // store file it opens first, for the log message.
    enum class Room {
        when_refused, // at the first refused descriptor of the call
        before,       // before the call opens anything
    };
    DescriptorLimit(int need, const char *path, Room when = Room::when_refused) noexcept;
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    ~DescriptorLimit();

    // A descriptor was refused (EMFILE) within this thread's store call:
    // makes room as the call's guard may.  True when the refused call may
    // be made again; false, errno EMFILE, when no room can be had (or the
    // thread is in no store call).
    static bool make_room() noexcept;
    // Before a log line: room for the log's socket, within a store call.
    static void room_for_log() noexcept;
    // Whether this thread's store call (or one that it is part of) could
    // not have its descriptors: open_file() then answers unreadable, EMFILE.
    static bool short_now() noexcept;
    // The line that the short call logged, for its answers' reasons.
    static const char *why_short() noexcept;

private:
    // Makes room for `need` more descriptors; false when none can be had
    // (said in the log when `say_why`).  `all`: the whole need or nothing
    // (else as many as the hard limit allows, for a call that may well
    // hold fewer than it names).
    bool room(int need, bool say_why, bool all) noexcept;

    int need_ = 0;
    const char *path_ = nullptr;
    bool outermost_ = false; // this guard acts for its thread
    bool counted_ = false;   // among the process's guards that may have raised the limit
    sys::MakeRoom outer_hook_ = nullptr;
};

} // namespace orvex::store

#endif
