// heap_counter.cpp - the program's allocator forwarders and the counting
// window (heap_counter.h).
#include "heap_counter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

// ---- the side table -----------------------------------------------------
// Open addressing with linear probing over mmap()ed slots, so that the
// table never allocates through the allocator it watches.  Room for 2^24
// live blocks; pages are only touched as slots fill.

constexpr int kSlotBits = 24;
constexpr size_t kSlots = size_t(1) << kSlotBits;

struct Slot {
    void *ptr;
    size_t size;
};

Slot *slots;
bool counting;
bool overflowed;
size_t live_blocks;
size_t live_bytes;

size_t home(const void *p)
{
    uint64_t h = (reinterpret_cast<uintptr_t>(p) >> 4) * UINT64_C(0x9E3779B97F4A7C15);
    return static_cast<size_t>(h >> (64 - kSlotBits));
}

void note(void *p, size_t size)
{
    if (!p)
        return;
    if (live_blocks + 1 >= kSlots / 2) {
        overflowed = true;
        return;
    }
    size_t i = home(p);
    while (slots[i].ptr)
        i = (i + 1) & (kSlots - 1);
    slots[i] = {p, size};
    ++live_blocks;
    live_bytes += size;
}

// Forgets `p`; its size, or 0 when it was not allocated in the window.
size_t forget(void *p)
{
    if (!p || !live_blocks)
        return 0;
    size_t i = home(p);
    while (slots[i].ptr && slots[i].ptr != p)
        i = (i + 1) & (kSlots - 1);
    if (!slots[i].ptr)
        return 0;
    size_t size = slots[i].size;
    --live_blocks;
    live_bytes -= size;
    // Backward-shift deletion keeps every probe run unbroken.
    size_t hole = i;
    for (size_t j = (i + 1) & (kSlots - 1); slots[j].ptr; j = (j + 1) & (kSlots - 1)) {
        size_t h = home(slots[j].ptr);
        bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
        if (movable) {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole] = {nullptr, 0};
    return size;
}

size_t heap_in_use()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

} // namespace

// ---- the allocator ------------------------------------------------------

extern "C" void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    if (counting)
        note(p, size);
    return p;
}

extern "C" void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    if (counting)
        note(p, n * size);
    return p;
}

extern "C" void free(void *p)
{
    if (counting)
        forget(p);
    __libc_free(p);
}

extern "C" void *realloc(void *p, size_t size)
{
    if (!counting)
        return __libc_realloc(p, size);
    size_t old = forget(p);
    void *q = __libc_realloc(p, size);
    if (q)
        note(q, size);
    else if (p && size)
        note(p, old); // the old block is still there
    return q;
}

extern "C" void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (counting)
        note(p, size);
    return p;
}

extern "C" void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

extern "C" int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)))
        return EINVAL;
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

// ---- the window ---------------------------------------------------------

namespace orvex::bench {

HeapWindow::HeapWindow()
{
    if (!slots) {
        void *m = mmap(nullptr, kSlots * sizeof(Slot), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        slots = static_cast<Slot *>(m);
    }
    live_blocks = live_bytes = 0;
    overflowed = false;
    heap_before_ = heap_in_use();
    counting = true;
}

HeapWindow::~HeapWindow()
{
    counting = false;
    // Hand the touched pages back; the next window starts from zeroes.
    madvise(slots, kSlots * sizeof(Slot), MADV_DONTNEED);
    live_blocks = live_bytes = 0;
}

double HeapWindow::requested_bytes() const
{
    if (overflowed)
        return -1;
    return static_cast<double>(live_bytes);
}

double HeapWindow::heap_bytes() const
{
    return static_cast<double>(heap_in_use()) - static_cast<double>(heap_before_);
}

} // namespace orvex::bench
