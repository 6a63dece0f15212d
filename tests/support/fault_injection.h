// fault_injection.h - making the Nth system call of a kind fail.
//
// The test program defines open(), read(), write(), pwrite(), pread(),
// lseek(), ftruncate(), fsync(), fdatasync(), flock(), fcntl(), fstat() and
// unlink() itself; the library's calls (and the platform layer's) bind to
// these definitions when the process loads, and they forward to the C
// library's.  While a fault is armed, calls of its kind are counted (pwrite
// as a write, fdatasync as an fsync) and the Nth fails with the given errno
// (or, for a write, stores only part of its data).  Nothing in the
// library's own code path knows about it.
//
// The same definitions (with fchmod(), chmod(), rename() and close(),
// which never fail on demand) report every call that succeeded (but
// lseek(), flock(), fstat() and the other fcntl()s) to
// an observer, if one is set: the power-cut tests record a call's
// file-system operations this way.
#ifndef ORVEX_TEST_FAULT_INJECTION_H
#define ORVEX_TEST_FAULT_INJECTION_H

#include <string>

namespace orvex::test {

enum class Call { open, read, write, pread, lseek, ftruncate, fsync, flock, fcntl, fstat, unlink, any };

struct Fault {
    Call call = Call::any;
    long nth = 0;        // 1 for the first call after arming; 0 disarms
    long times = 1;      // how many calls from the Nth on fail
    int error = 0;       // errno of the failing call
    bool short_write = false; // write: store half of the data and return its length
    const char *path = nullptr; // open and unlink: only calls on this path count
    int skip_flags = 0;         // open: opens with any of these flags do not count
};

// Arms `fault`, resetting the counters; only calls on paths under /var/db
// (or on any descriptor, for calls that take one) are counted.
void arm(const Fault &fault);
void disarm();
// How many calls of `call` (all kinds for Call::any) were made since arming.
long calls(Call call = Call::any);
// Whether the armed fault has fired.
bool fired();

// A system call that succeeded, as an observer sees it.  Every call is
// reported, whatever its path or descriptor; the observer picks its own.
struct FsCall {
    enum class Kind { open, dup, close, read, write, ftruncate, fsync, fdatasync, fchmod, chmod, unlink, rename };
    Kind kind;
    int fd = -1;                 // the descriptor; for open and dup the new one
    int from_fd = -1;            // dup: the descriptor duplicated
    const char *path = nullptr;  // open, chmod, unlink; rename: the old name
    const char *to = nullptr;    // rename: the new name
    int flags = 0;               // open
    bool created = false;        // open: the name did not exist before the call
    long long offset = 0;        // write and pwrite: where the data went; pread: where from; ftruncate: the length
    const void *data = nullptr;  // write and pwrite
    size_t length = 0;           // write and pwrite: the bytes written; read and pread: the bytes read
    unsigned mode = 0;           // fchmod, chmod
};

class FsObserver {
public:
    virtual void seen(const FsCall &call) = 0;

protected:
    ~FsObserver() = default;
};

// Sets the observer (nullptr: none).  It must not be a call of its own
// that reaches these definitions while it runs.
void set_observer(FsObserver *observer);

} // namespace orvex::test

#endif
