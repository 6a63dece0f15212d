// heap_counter.h - what a piece of code keeps allocated, measured at the
// allocator.
//
// The program replaces malloc, calloc, realloc, free and the aligned
// allocators with thin forwarders to the C library's own allocator, so
// every allocation of the process passes through them: operator new, the
// library's nodes (calloc), the peers' nodes, strdup.  Outside a counting
// window they only forward.  Inside one, they note each block's requested
// size in a side table of their own (not on the heap), so that a block
// allocated and freed within the window counts nothing and one still live
// at its end counts its requested size:
//
//   HeapWindow w;            // starts counting
//   build_the_set();
//   w.requested_bytes();     // bytes requested and still live
//   w.heap_bytes();          // the allocator's in-use growth (mallinfo2):
//                            // requested bytes plus its chunk headers and
//                            // rounding
//
// One window at a time, on one thread.
#ifndef ORVEX_BENCH_HEAP_COUNTER_H
#define ORVEX_BENCH_HEAP_COUNTER_H

#include <cstddef>

namespace orvex::bench {

class HeapWindow {
public:
    HeapWindow();
    ~HeapWindow();
    HeapWindow(const HeapWindow &) = delete;
    HeapWindow &operator=(const HeapWindow &) = delete;

    double requested_bytes() const;
    double heap_bytes() const;

private:
    size_t heap_before_;
};

} // namespace orvex::bench

#endif
