// write_limits.cpp - lifting the file-size limit and holding off SIGXFSZ
// while the store is written; making room for a store call's descriptors
// when one is refused.
#include "write_limits.h"
#include "store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>

namespace orvex::store {

namespace {

// This thread's write guards: how deep they go, and whether a write under
// an inner one failed.
thread_local int write_guard_depth = 0;
thread_local bool inner_write_failed = false;
// The file-size limit in force under the outermost guard, as it left it.
thread_local rlim_t held_limit = RLIM_INFINITY;

} // namespace

WriteLimits::WriteLimits() noexcept
{
    counted_ = true;
    if (write_guard_depth++ > 0) {
        limit_ = held_limit;
        return; // within a guard that holds the signals off and lifted the limit
    }
    hold(nullptr);
}

WriteLimits::WriteLimits(off_t end) noexcept
{
    if (write_guard_depth > 0) {
        counted_ = true; // within a guard that acts for it
        ++write_guard_depth;
        limit_ = held_limit;
        return;
    }
    const int saved_errno = errno;
    struct rlimit now{};
    const bool known = getrlimit(RLIMIT_FSIZE, &now) == 0;
    errno = saved_errno;
    if (known && (now.rlim_cur == RLIM_INFINITY || (end >= 0 && now.rlim_cur >= static_cast<rlim_t>(end)))) {
        limit_ = now.rlim_cur;
        return; // the write cannot reach the limit: no SIGXFSZ, nothing to hold off
    }
    counted_ = true;
    ++write_guard_depth;
    hold(known ? &now : nullptr);
}

void WriteLimits::hold(const struct rlimit *limit) noexcept
{
    inner_write_failed = false;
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
    bool known = limit != nullptr;
    if (known)
        saved_limit_ = *limit;
    else
        known = getrlimit(RLIMIT_FSIZE, &saved_limit_) == 0;
    limit_ = known ? saved_limit_.rlim_cur : 0; // not known: as if nothing could be written
    if (known && saved_limit_.rlim_cur != RLIM_INFINITY) {
        struct rlimit up{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &up) == 0) {
            raised_ = true;
            limit_ = RLIM_INFINITY;
        } else if (saved_limit_.rlim_cur < saved_limit_.rlim_max) {
            up = {saved_limit_.rlim_max, saved_limit_.rlim_max};
            raised_ = setrlimit(RLIMIT_FSIZE, &up) == 0;
            if (raised_)
                limit_ = saved_limit_.rlim_max;
        }
    }
    held_limit = limit_;
    errno = saved_errno;
}

WriteLimits::~WriteLimits()
{
    if (!counted_)
        return;
    --write_guard_depth;
    if (!active_) {
        if (failed_)
            inner_write_failed = true; // the outermost guard looks for its SIGXFSZ
        return;
    }
    failed_ = failed_ || inner_write_failed;
    inner_write_failed = false;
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

// The guards of the process that have asked for room: how many live, and
// the limit the caller had before the first of them raised it.  The limit
// belongs to the process, but a process may hold more than one copy of the
// store: the PAM module carries its own, and a login program that links
// the shared library has the library's beside it.  Two copies that each
// kept their own count would undo each other (one puts back the caller's
// limit while the other's call still needs the room it found; the other
// then puts back the raised limit as if it were the caller's).  So there is one count
// for the process, which every copy finds: each copy has a registry and
// names it in an ELF note of its object ("orvex", the registry's offset
// from the note); a copy uses the registry of the first object, in load
// order, whose note names one of this layout, which is its own when it is
// the first or alone.  dl_iterate_phdr() walks the objects in load order,
// so all copies pick the same one, and a copy looks once: objects that
// hold a copy are never unloaded (the module and the library are linked
// with -z nodelete, a program is not unloaded), so the object picked stays
// and stays first.  A copy of another layout (a registry of another
// version) is not one of this layout and keeps its own count.
struct GuardRegistry {
    char magic[16];       // kRegistryMagic: the layout below
    pthread_mutex_t lock; // held for each change of the count and the limit
    int live;             // the outermost guards of all threads and copies that asked for room
    bool raised;          // one of them raised the limit
    struct rlimit caller; // the limit before the first of them
};

namespace {
constexpr char kRegistryMagic[16] = "orvex-fdguard-1";
constexpr uint32_t kRegistryNote = 1;
} // namespace

} // namespace orvex::store

// This copy's registry, named by its object's note.
extern "C" {
__attribute__((visibility("hidden"), used)) orvex::store::GuardRegistry orvex_descriptor_guards = {
    "orvex-fdguard-1", PTHREAD_MUTEX_INITIALIZER, 0, false, {}};
}

// The note: name "orvex", type 1, and as its 8 bytes the registry's
// address less the note's own, which the static link fixes (no relocation
// at load).  A note section is kept by --gc-sections.
asm(".pushsection .note.orvex,\"a\"\n"
    ".balign 4\n"
    ".long 6\n" // the name's size, its NUL included
    ".long 8\n" // the descriptor's
    ".long 1\n" // kRegistryNote
    ".asciz \"orvex\"\n"
    ".balign 4\n"
    ".quad orvex_descriptor_guards - .\n"
    ".popsection\n");

namespace orvex::store {

namespace {

size_t note_align(size_t n, size_t align) { return (n + align - 1) / align * align; }

// dl_iterate_phdr()'s visit of one object: stops at the first registry of
// this layout that a note of the object names.
int find_registry(struct dl_phdr_info *info, size_t, void *data)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const size_t align = segment.p_align == 8 ? 8 : 4;
        const char *at = reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr);
        const char *const end = at + segment.p_memsz;
        while (end - at >= 12) {
            uint32_t head[3]; // name size, descriptor size, type
            std::memcpy(head, at, sizeof head);
            const char *name = at + 12;
            if (static_cast<size_t>(end - name) < note_align(head[0], align))
                break;
            const char *desc = name + note_align(head[0], align);
            if (static_cast<size_t>(end - desc) < note_align(head[1], align))
                break;
            if (head[2] == kRegistryNote && head[0] == 6 && std::memcmp(name, "orvex", 6) == 0 && head[1] == 8) {
                int64_t offset = 0;
                std::memcpy(&offset, desc, sizeof offset);
                auto *found = reinterpret_cast<GuardRegistry *>(const_cast<char *>(desc) + offset);
                if (std::memcmp(found->magic, kRegistryMagic, sizeof kRegistryMagic) == 0) {
                    *static_cast<GuardRegistry **>(data) = found;
                    return 1;
                }
            }
            at = desc + note_align(head[1], align);
        }
    }
    return 0;
}

// The registry of the process, looked up once.
GuardRegistry &registry()
{
    static std::atomic<GuardRegistry *> picked{nullptr};
    GuardRegistry *r = picked.load(std::memory_order_acquire);
    if (!r) {
        dl_iterate_phdr(find_registry, &r);
        if (!r)
            r = &orvex_descriptor_guards; // no note found: this copy alone
        picked.store(r, std::memory_order_release);
    }
    return *r;
}

// Holds a registry's lock for a scope.
class RegistryLock {
public:
    explicit RegistryLock(GuardRegistry &r) noexcept : r_(r) { pthread_mutex_lock(&r_.lock); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
    ~RegistryLock() { pthread_mutex_unlock(&r_.lock); }

private:
    GuardRegistry &r_;
};

// This thread's store call: how deep its guards go, its outermost guard,
// whether it cannot have its descriptors, and the line that said so.
thread_local int guard_depth = 0;
thread_local DescriptorLimit *outermost_guard = nullptr;
thread_local bool descriptors_short = false;
thread_local char short_line[512] = "";

// The number of descriptors the first `need` free slots of the table
// reach: descriptors are handed out lowest first, so a limit of that
// number lets `need` more be opened, whatever the caller left open below
// it (a caller may pass on hundreds across exec).  `used` receives how
// many of the slots below it are taken.  `soft` is the limit in force.
//
// One poll() asks about a whole run of slots at once (a slot that holds
// no descriptor answers POLLNVAL): a system call per slot would cost more
// than the call's own reads.  poll() refuses more entries than the soft
// limit, so a run is never longer.  The first run is short, as the kernel
// looks at every slot of a run and most callers hold only a few
// descriptors; the runs after it are long.
rlim_t room_for(int need, rlim_t soft, rlim_t &used) noexcept
{
    constexpr size_t kFirstRun = 16;
    constexpr size_t kRun = 64;
    const size_t most = soft == RLIM_INFINITY || soft >= kRun ? kRun : soft < 1 ? 1 : static_cast<size_t>(soft);
    size_t run = std::min(kFirstRun, most);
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
        run = most;
    }
}

// The seam's hook (sys_io.h) for the thread's store call.
bool make_room_hook() noexcept { return DescriptorLimit::make_room(); }

} // namespace

DescriptorLimit::DescriptorLimit(int need, const char *path, Room when) noexcept
{
    if (guard_depth++ > 0)
        return; // within a call that has its guard already
    outermost_ = true;
    need_ = need;
    path_ = path;
    outermost_guard = this;
    descriptors_short = false;
    short_line[0] = '\0';
    outer_hook_ = sys::set_make_room(make_room_hook);
    if (when == Room::before) {
        const int saved_errno = errno;
        room(need_, true, true);
        errno = saved_errno;
    }
}

DescriptorLimit::~DescriptorLimit()
{
    --guard_depth;
    if (!outermost_)
        return;
    sys::set_make_room(outer_hook_);
    outermost_guard = nullptr;
    descriptors_short = false;
    if (!counted_)
        return; // never asked for room: the limit is as this call found it
    const int saved_errno = errno;
    GuardRegistry &guards = registry();
    RegistryLock held(guards);
    if (--guards.live == 0 && guards.raised) {
        // Lowering a limit is always allowed, even below descriptors
        // that are open: none of the store's are.
        setrlimit(RLIMIT_NOFILE, &guards.caller);
        guards.raised = false;
    }
    errno = saved_errno;
}

bool DescriptorLimit::room(int need, bool say_why, bool all) noexcept
{
    if (descriptors_short) {
        errno = EMFILE;
        return false;
    }
    GuardRegistry &guards = registry();
    {
        RegistryLock held(guards);
        struct rlimit now{};
        if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
            errno = EMFILE;
            return false; // nothing to go by
        }
        if (!counted_) {
            // The first of the process to change the limit keeps the
            // caller's; the limit is the caller's while none is counted.
            if (guards.live == 0) {
                guards.caller = now;
                guards.raised = false;
            }
            ++guards.live;
            counted_ = true;
        }
        rlim_t used = 0;
        const rlim_t wanted = room_for(need, now.rlim_cur, used);
        if (now.rlim_cur == RLIM_INFINITY || now.rlim_cur >= wanted)
            return true; // room now: a descriptor went, or another call raised the limit
        // Past the hard limit only where the process may raise that too.
        struct rlimit up{wanted, now.rlim_max == RLIM_INFINITY || now.rlim_max >= wanted ? now.rlim_max : wanted};
        if (setrlimit(RLIMIT_NOFILE, &up) == 0) {
            guards.raised = true;
            return true;
        }
        // As far as it goes: the call may need fewer than the most it
        // names, and the log's socket has its descriptor for the line
        // that says why, if it does not.
        if (now.rlim_cur < now.rlim_max) {
            struct rlimit most{now.rlim_max, now.rlim_max};
            if (setrlimit(RLIMIT_NOFILE, &most) == 0) {
                guards.raised = true;
                if (!all)
                    return true;
            }
        }
        if (!say_why) {
            errno = EMFILE;
            return false;
        }
        descriptors_short = true;
        // Kept for the answers' reasons (open_file), as logged: the
        // store's own words and numbers, which the escaping leaves be.
        std::snprintf(short_line, sizeof short_line,
                      "failed to open %s: the call needs %d more descriptors beside the %ju open, and the "
                      "limit of open files is %ju (at most %ju): %s",
                      path_, need, static_cast<uintmax_t>(used), static_cast<uintmax_t>(now.rlim_cur),
                      static_cast<uintmax_t>(now.rlim_max), std::strerror(EMFILE));
    }
    // Logged without the registry's lock: the log asks for room too.
    log_err("%s", short_line);
    errno = EMFILE;
    return false;
}

bool DescriptorLimit::make_room() noexcept
{
    if (!outermost_guard) {
        errno = EMFILE;
        return false;
    }
    return outermost_guard->room(outermost_guard->need_, true, false);
}

void DescriptorLimit::room_for_log() noexcept
{
    if (!outermost_guard || descriptors_short)
        return;
    const int saved_errno = errno;
    outermost_guard->room(1, false, false);
    errno = saved_errno;
}

bool DescriptorLimit::short_now() noexcept { return descriptors_short; }

const char *DescriptorLimit::why_short() noexcept { return short_line; }

} // namespace orvex::store
