// syscall_counter.h - how many file and signal system calls a benchmark
// makes.  The benchmark program defines the calls the store uses (open,
// read, write, fsync, flock, fcntl, fstat, fchmod, unlink, rmdir, the
// signal mask and pending signals, the file-size limit, geteuid, ...)
// itself, counting each and handing it on to the C library; the library
// and the platform layer bind to these definitions as the process loads.
// Nothing in the library knows about it.
#ifndef ORVEX_BENCH_SYSCALL_COUNTER_H
#define ORVEX_BENCH_SYSCALL_COUNTER_H

namespace orvex::bench {

// The calls counted since the program started.
long syscalls();
// Of those, the ones that wait for the disk: fsync, fdatasync,
// sync_file_range, syncfs and sync.
long syncs();
// Files made afresh by open with O_CREAT | O_EXCL: the store makes one such
// temporary file for each rewrite of one of its files.
long exclusive_creations();

} // namespace orvex::bench

#endif
