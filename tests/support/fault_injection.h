// fault_injection.h - making the Nth system call of a kind fail.
//
// The test program defines open(), read(), write(), pread(), lseek(),
// ftruncate(), fsync(), flock(), fcntl(), fstat() and unlink() itself; the
// library's calls (and the platform layer's) bind to these definitions when
// the process loads, and they forward to the C library's.  While a fault is
// armed, calls of its kind are counted and the Nth fails with the given
// errno (or, for write, stores only part of its data).  Nothing in the
// library's own code path knows about it.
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
};

// Arms `fault`, resetting the counters; only calls on paths under /var/db
// (or on any descriptor, for calls that take one) are counted.
void arm(const Fault &fault);
void disarm();
// How many calls of `call` (all kinds for Call::any) were made since arming.
long calls(Call call = Call::any);
// Whether the armed fault has fired.
bool fired();

} // namespace orvex::test

#endif
