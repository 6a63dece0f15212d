// patricia.cpp - the PATRICIA tree service over the callers' nodes: a
// multi-bit crit-bit tree that branches on the first nibble at which keys
// differ, with popcount-compressed branch records (see platform/patricia.h).
//
// The service's own memory is its branch records, one for each nibble
// position at which the keys below it differ: a tree of n leaves has at most
// n - 1 of them, usually far fewer.  Adding a key makes or widens one record;
// removing one narrows or frees one.  A record is widened or narrowed with
// realloc (or moved out of the pool that a walk or a lookup lays them out
// in), so a failed allocation leaves the tree as it was.
#include "platform/patricia.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(patricia_node) == sizeof(uint16_t), "the key follows the length at once");
static_assert(alignof(patricia_node) == 2, "the header needs no pointer alignment");

namespace {

using Link = uintptr_t;
constexpr Link kLeaf = 1;

patricia_node *leaf_of(Link l) { return reinterpret_cast<patricia_node *>(l & ~kLeaf); }
patricia_branch *branch_of(Link l) { return reinterpret_cast<patricia_branch *>(l); }
bool is_leaf(Link l) { return (l & kLeaf) != 0; }
Link as_leaf(patricia_node *n) { return reinterpret_cast<Link>(n) | kLeaf; }
Link as_branch(patricia_branch *b) { return reinterpret_cast<Link>(b); }

const unsigned char *key_of(patricia_node *n) { return patricia_node_key(n); }

// Bits set in a bitmap.  Without a population-count instruction the
// compiler calls a library routine for __builtin_popcount, which costs more
// than the few operations here (a bitmap has 17 bits).
unsigned popcount(uint32_t x)
{
#if defined(__POPCNT__) || defined(__ARM_NEON)
    return static_cast<unsigned>(__builtin_popcount(x));
#else
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (x * 0x01010101u) >> 24;
#endif
}

unsigned children(const patricia_branch *b) { return popcount(b->pb_bitmap); }

// The lookups, insertion and removal count bits at every step of a path.
// Where the processor has a population-count instruction but the build may
// not assume one, they are compiled twice, and the copy that uses it is
// chosen once, when first called (see the end of this file): `Hw` says
// which copy a body belongs to.
#if defined(__POPCNT__) || defined(__ARM_NEON)
constexpr bool kBuiltinPopcount = true;
#else
constexpr bool kBuiltinPopcount = false;
#endif

template <bool Hw>
[[gnu::always_inline]] inline unsigned count_bits(uint32_t x)
{
    if constexpr (Hw)
        return static_cast<unsigned>(__builtin_popcount(x));
    else
        return popcount(x);
}

template <bool Hw>
[[gnu::always_inline]] inline unsigned children_of(const patricia_branch *b)
{
    return count_bits<Hw>(b->pb_bitmap);
}

// The position in `b`'s children of the child for bitmap bit `bit` (or of
// the first child after it, when `bit` is not in the bitmap).
template <bool Hw>
[[gnu::always_inline]] inline unsigned slot_in(const patricia_branch *b, uint32_t bit)
{
    return count_bits<Hw>(b->pb_bitmap & (bit - 1));
}

// The bitmap bit of `key` at nibble position `index`: bit 0 past the key's
// end, else bit 1 + the nibble's value.
uint32_t nibble_bit(unsigned index, const unsigned char *key, size_t length)
{
    size_t at = index >> 1;
    if (at >= length)
        return 1;
    // The high half for an even position, the low half for an odd one,
    // without a branch that the key's bytes would make unpredictable.
    unsigned shift = (~index & 1u) << 2;
    return uint32_t(2) << ((key[at] >> shift) & 0xfu);
}

// The position in `b`'s children of the child for bitmap bit `bit` (or of
// the first child after it, when `bit` is not in the bitmap).
unsigned slot_of(const patricia_branch *b, uint32_t bit)
{
    return popcount(b->pb_bitmap & (bit - 1));
}

// The offset of the first byte at which the `n` bytes at `a` and `b`
// differ, or `n`.  Keys that part late (long shared prefixes) are compared a
// word at a time.
size_t first_difference(const unsigned char *a, const unsigned char *b, size_t n)
{
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= n; at += sizeof(uint64_t)) {
        uint64_t x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        if (uint64_t d = x ^ y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return at + static_cast<size_t>(__builtin_ctzll(d)) / 8;
#else
            return at + static_cast<size_t>(__builtin_clzll(d)) / 8;
#endif
        }
    }
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

// The first nibble position at which two keys differ, or -1 when they are
// equal.  A key that ends first differs at the high nibble of its missing
// byte.
long critical(const unsigned char *a, size_t alen, const unsigned char *b, size_t blen)
{
    size_t n = std::min(alen, blen);
    size_t at = first_difference(a, b, n);
    if (at < n)
        return static_cast<long>(2 * at + (((a[at] ^ b[at]) & 0xf0) ? 0 : 1));
    if (alen == blen)
        return -1;
    return static_cast<long>(2 * n);
}

// The leaf that `key`'s nibbles lead to, taking the first child wherever
// the key's nibble has none: a leaf that shares with `key` every nibble
// that the tree tests above the point where they part.
patricia_node *any_leaf(Link l, const unsigned char *key, size_t length)
{
    while (!is_leaf(l)) {
        const patricia_branch *b = branch_of(l);
        uint32_t bit = nibble_bit(b->pb_index, key, length);
        l = b->pb_child[(b->pb_bitmap & bit) ? slot_of(b, bit) : 0];
    }
    return leaf_of(l);
}

patricia_node *leftmost(Link l)
{
    while (!is_leaf(l))
        l = branch_of(l)->pb_child[0];
    return leaf_of(l);
}

bool length_suits(const patricia_root *root, size_t length)
{
    return root->pr_key_bytes == 0 || root->pr_key_bytes == length;
}

size_t branch_bytes(unsigned count) { return offsetof(patricia_branch, pb_child) + count * sizeof(Link); }

// ---- branch storage ----------------------------------------------------------
// A branch lives either on its own (malloc) or in the tree's pool, one block
// that holds branches laid out in key order (see relayout below).  The root
// counts the bytes that its branches' records need, and how many of them
// are the pool's, so that it can tell when a new layout is due.  A pooled
// branch is never released on its own: when it is widened it moves out, when
// it is narrowed or removed its bytes are no longer counted, and the block
// goes once the last of them has.

bool in_pool(const patricia_root *root, const void *b)
{
    auto at = reinterpret_cast<uintptr_t>(b), start = reinterpret_cast<uintptr_t>(root->pr_pool);
    return root->pr_pool && at >= start && at - start < root->pr_pool_bytes;
}

void pool_forget(patricia_root *root, size_t bytes)
{
    root->pr_pool_live -= bytes;
    if (root->pr_pool_live == 0) {
        std::free(root->pr_pool);
        root->pr_pool = nullptr;
        root->pr_pool_bytes = 0;
    }
}

// A new branch with room for `count` children, or null.
patricia_branch *branch_new(patricia_root *root, unsigned count)
{
    auto *b = static_cast<patricia_branch *>(std::malloc(branch_bytes(count)));
    if (b) {
        root->pr_branch_bytes += branch_bytes(count);
        ++root->pr_branches;
    }
    return b;
}

// `b`, which has `count` children, with room for one more: moved or
// reallocated, or null (then `b` is unchanged and still in place).
patricia_branch *branch_widen(patricia_root *root, patricia_branch *b, unsigned count)
{
    size_t before = branch_bytes(count), after = branch_bytes(count + 1);
    patricia_branch *wider;
    if (in_pool(root, b)) {
        wider = static_cast<patricia_branch *>(std::malloc(after));
        if (!wider)
            return nullptr;
        std::memcpy(wider, b, before);
        pool_forget(root, before);
    } else {
        wider = static_cast<patricia_branch *>(std::realloc(b, after));
        if (!wider)
            return nullptr;
    }
    root->pr_branch_bytes += after - before;
    return wider;
}

// `b`, which now has `count` children after losing one: shrunk in place.
patricia_branch *branch_narrow(patricia_root *root, patricia_branch *b, unsigned count)
{
    root->pr_branch_bytes -= sizeof(Link);
    if (in_pool(root, b)) {
        pool_forget(root, sizeof(Link)); // the slot keeps its size; its tail is no longer counted
        return b;
    }
    // Shrinking cannot lose the record: when realloc fails, the larger
    // block simply stays.
    auto *narrower = static_cast<patricia_branch *>(std::realloc(b, branch_bytes(count)));
    return narrower ? narrower : b;
}

void branch_free(patricia_root *root, patricia_branch *b, unsigned count)
{
    root->pr_branch_bytes -= branch_bytes(count);
    --root->pr_branches;
    if (in_pool(root, b))
        pool_forget(root, branch_bytes(count));
    else
        std::free(b);
}

// ---- the walk cursor -------------------------------------------------------
// The branches of the cursor's path with the child taken at each, in a ring
// so that a path deeper than the ring only loses its oldest entries.

void cursor_clear(patricia_root *root)
{
    root->pr_cursor = nullptr;
    root->pr_cursor_count = 0;
    root->pr_cursor_next = 0;
    root->pr_cursor_lost = 0;
}

void cursor_push(patricia_root *root, patricia_branch *b, unsigned slot)
{
    root->pr_cursor_branch[root->pr_cursor_next] = b;
    root->pr_cursor_slot[root->pr_cursor_next] = static_cast<uint8_t>(slot);
    root->pr_cursor_next = static_cast<uint8_t>((root->pr_cursor_next + 1) % PATRICIA_CURSOR_DEPTH);
    if (root->pr_cursor_count < PATRICIA_CURSOR_DEPTH)
        ++root->pr_cursor_count;
    else
        root->pr_cursor_lost = 1;
}

// Goes down the left edge from `l`, noting each branch passed, and makes the
// leaf reached the cursor.
patricia_node *cursor_leftmost(patricia_root *root, Link l)
{
    while (!is_leaf(l)) {
        patricia_branch *b = branch_of(l);
        cursor_push(root, b, 0);
        // The walk comes to this branch's other children as soon as it is
        // done below the first, mostly a few steps from now: fetch their
        // branches while it goes on, rather than one miss after another.
        for (unsigned i = children(b); --i > 0;)
            if (!is_leaf(b->pb_child[i]))
                __builtin_prefetch(branch_of(b->pb_child[i]));
        l = b->pb_child[0];
    }
    root->pr_cursor = leaf_of(l);
    return root->pr_cursor;
}

// Follows `node`'s path from the top; true when it ends at `node` itself,
// which is then the cursor.
bool cursor_seek(patricia_root *root, patricia_node *node)
{
    cursor_clear(root);
    const unsigned char *key = key_of(node);
    size_t length = node->pn_length;
    Link l = root->pr_top;
    while (!is_leaf(l)) {
        patricia_branch *b = branch_of(l);
        uint32_t bit = nibble_bit(b->pb_index, key, length);
        if (!(b->pb_bitmap & bit))
            break;
        unsigned slot = slot_of(b, bit);
        // Only a branch with a child after this one can lead to a successor;
        // keeping the others could fill the ring with branches that are done.
        if (slot + 1 < children(b))
            cursor_push(root, b, slot);
        l = b->pb_child[slot];
    }
    if (!is_leaf(l) || leaf_of(l) != node) {
        cursor_clear(root);
        return false;
    }
    root->pr_cursor = node;
    return true;
}

// The cursor's successor, moving the cursor to it; null past the last node.
patricia_node *cursor_step(patricia_root *root)
{
    for (;;) {
        if (root->pr_cursor_count == 0) {
            if (!root->pr_cursor_lost)
                break;
            // The branches above those held were dropped: find them again.
            patricia_node *at = root->pr_cursor;
            cursor_seek(root, at);
            continue;
        }
        unsigned top = (root->pr_cursor_next + PATRICIA_CURSOR_DEPTH - 1) % PATRICIA_CURSOR_DEPTH;
        patricia_branch *b = root->pr_cursor_branch[top];
        unsigned slot = root->pr_cursor_slot[top] + 1u;
        if (slot < children(b)) {
            root->pr_cursor_slot[top] = static_cast<uint8_t>(slot);
            return cursor_leftmost(root, b->pb_child[slot]);
        }
        root->pr_cursor_next = static_cast<uint8_t>(top);
        --root->pr_cursor_count;
    }
    cursor_clear(root);
    return nullptr;
}

// ---- the layout in key order -------------------------------------------------
// Branches are allocated as keys arrive, so in a tree built in any other
// order than its keys' a walk meets them scattered over the heap, one cache
// miss each, and a lookup one for nearly every step of its path.  When a
// walk begins on a tree whose branches lie mostly outside the pool (or whose
// pool is mostly unused), or a lookup meets such a tree, they are copied
// into one new block in the order a walk visits them (each branch before
// the subtrees of its children, in key order).  The walk then reads memory
// in sequence, and a lookup finds a chain of branches that take their first
// child side by side, in lines that it or the processor's prefetcher
// already fetched (on a tree of long paths with shared stems, a lookup
// costs about a quarter less).  The cost is about one walk's, and it is paid
// again only after the tree has changed by about as much as it holds.

// Trees this small fit a few cache lines wherever their branches lie.
constexpr size_t kPooledAtLeast = 64;

bool relayout_due(const patricia_root *root)
{
    if (root->pr_branches < kPooledAtLeast)
        return false;
    size_t loose = root->pr_branch_bytes - root->pr_pool_live;
    return loose > root->pr_pool_live || root->pr_pool_bytes > 2 * root->pr_pool_live;
}

// Copies every branch into a new pool in walk order.  When the block or its
// note of the old records cannot be allocated the tree stays as it was.
void relayout(patricia_root *root)
{
    const size_t bytes = root->pr_branch_bytes, count = root->pr_branches;
    auto *pool = static_cast<unsigned char *>(std::malloc(bytes));
    // Each old record once, and the path of new ones still to finish: at
    // most one entry for each branch in either.
    auto *note = static_cast<patricia_branch **>(std::malloc(2 * count * sizeof(patricia_branch *)));
    if (!pool || !note) {
        std::free(pool);
        std::free(note);
        return;
    }
    patricia_branch **old = note, **path = note + count;
    size_t copied = 0, depth = 0, used = 0;
    auto in_new = [&](Link l) {
        auto at = reinterpret_cast<uintptr_t>(branch_of(l)), start = reinterpret_cast<uintptr_t>(pool);
        return at >= start && at - start < bytes;
    };
    // A copy that would not fit the counts is refused (and with it the new
    // layout), so that a wrong count can cost the layout but never overrun.
    auto copy = [&](Link l) -> Link {
        patricia_branch *from = branch_of(l);
        size_t n = branch_bytes(children(from));
        if (copied == count || n > bytes - used)
            return 0;
        auto *to = reinterpret_cast<patricia_branch *>(pool + used);
        std::memcpy(to, from, n);
        used += n;
        old[copied++] = from;
        path[depth++] = to;
        return as_branch(to);
    };
    // Until the old records are released the tree is untouched: only the
    // copies' links are changed, to point at the copies of their children.
    Link top = copy(root->pr_top);
    while (top && depth > 0) {
        patricia_branch *b = path[depth - 1];
        unsigned i = 0, n = children(b);
        while (i < n && (is_leaf(b->pb_child[i]) || in_new(b->pb_child[i])))
            ++i;
        if (i == n) {
            --depth;
        } else if (Link c = copy(b->pb_child[i])) {
            b->pb_child[i] = c;
        } else {
            top = 0;
        }
    }
    if (!top || used != bytes) {
        std::free(pool);
        std::free(note);
        return;
    }
    for (size_t i = 0; i < copied; ++i)
        if (!in_pool(root, old[i]))
            std::free(old[i]);
    std::free(root->pr_pool);
    std::free(note);
    root->pr_top = top;
    root->pr_pool = pool;
    root->pr_pool_bytes = bytes;
    root->pr_pool_live = bytes;
    cursor_clear(root);
}

template <bool Hw>
[[gnu::always_inline]] inline int add(patricia_root *root, patricia_node *node)
{
    size_t length = node->pn_length;
    const unsigned char *key = key_of(node);
    if (!length_suits(root, length) || reinterpret_cast<uintptr_t>(node) % root->pr_node_align != 0)
        return 0;

    Link *place = &root->pr_top;
    if (*place == 0) {
        root->pr_cursor = nullptr;
        *place = as_leaf(node);
        return 1;
    }
    // Down to a leaf that agrees with the key on every nibble tested above
    // the point where they part, noting where each twig of the path hangs
    // (a path deeper than the note is followed a second time instead).
    constexpr unsigned kNoted = 64;
    Link *places[kNoted];
    unsigned depth = 0;
    for (Link *at = place;;) {
        if (depth < kNoted)
            places[depth] = at;
        ++depth;
        if (is_leaf(*at))
            break;
        patricia_branch *b = branch_of(*at);
        uint32_t bit = nibble_bit(b->pb_index, key, length);
        at = &b->pb_child[(b->pb_bitmap & bit) ? slot_in<Hw>(b, bit) : 0];
    }
    patricia_node *near = depth <= kNoted ? leaf_of(*places[depth - 1]) : any_leaf(*place, key, length);
    long crit = critical(key, length, key_of(near), near->pn_length);
    if (crit < 0)
        return 0;
    auto index = static_cast<uint32_t>(crit);
    uint32_t bit = nibble_bit(index, key, length);

    // Above the critical nibble the key agrees with `near`, so it follows
    // `near`'s path down to the first twig that tests that nibble or a later
    // one.
    auto parts_here = [index](Link l) { return is_leaf(l) || branch_of(l)->pb_index >= index; };
    if (depth <= kNoted) {
        unsigned i = 0;
        while (!parts_here(*places[i]))
            ++i;
        place = places[i];
    } else {
        while (!parts_here(*place)) {
            patricia_branch *b = branch_of(*place);
            place = &b->pb_child[slot_in<Hw>(b, nibble_bit(b->pb_index, key, length))];
        }
    }

    if (!is_leaf(*place) && branch_of(*place)->pb_index == index) {
        // A branch on this nibble already: one child more.
        patricia_branch *b = branch_of(*place);
        unsigned count = children_of<Hw>(b);
        patricia_branch *wider = branch_widen(root, b, count);
        if (!wider)
            return 0;
        unsigned slot = slot_in<Hw>(wider, bit);
        std::memmove(&wider->pb_child[slot + 1], &wider->pb_child[slot], (count - slot) * sizeof(Link));
        wider->pb_child[slot] = as_leaf(node);
        wider->pb_bitmap |= bit;
        *place = as_branch(wider);
    } else {
        // A new branch between this twig (whose keys all share `near`'s
        // nibble here) and its parent.
        patricia_branch *b = branch_new(root, 2);
        if (!b)
            return 0;
        uint32_t near_bit = nibble_bit(index, key_of(near), near->pn_length);
        b->pb_index = index;
        b->pb_bitmap = bit | near_bit;
        bool first = bit < near_bit;
        b->pb_child[first ? 0 : 1] = as_leaf(node);
        b->pb_child[first ? 1 : 0] = *place;
        *place = as_branch(b);
    }
    root->pr_cursor = nullptr; // the path it holds may have changed
    return 1;
}

template <bool Hw>
[[gnu::always_inline]] inline patricia_node *get(patricia_root *root, uint16_t length, const void *key)
{
    Link l = root->pr_top;
    if (l == 0 || !length_suits(root, length))
        return nullptr;
    auto *k = static_cast<const unsigned char *>(key);
    while (!is_leaf(l)) {
        const patricia_branch *b = branch_of(l);
        uint32_t bit = nibble_bit(b->pb_index, k, length);
        if (!(b->pb_bitmap & bit))
            return nullptr;
        l = b->pb_child[slot_in<Hw>(b, bit)];
    }
    patricia_node *leaf = leaf_of(l);
    if (leaf->pn_length != length || (length != 0 && std::memcmp(key_of(leaf), k, length) != 0))
        return nullptr;
    return leaf;
}

template <bool Hw>
[[gnu::always_inline]] inline patricia_node *getnext(patricia_root *root, uint16_t length, const void *key, int or_equal)
{
    Link l = root->pr_top;
    if (l == 0)
        return nullptr;
    auto *k = static_cast<const unsigned char *>(key);

    // Down to a leaf that shares every tested nibble with the key above the
    // point where they part, noting each branch passed and the nearest
    // subtree to the right of the path above it: the successor's, if nothing
    // below the parting point follows the key.  Paths deeper than the note
    // are followed a second time instead.
    constexpr unsigned kNoted = 64;
    struct Step {
        const patricia_branch *branch;
        Link after; // the nearest subtree right of the path above `branch`
    } path[kNoted];
    unsigned depth = 0;
    Link after = 0, at = l;
    while (!is_leaf(at)) {
        const patricia_branch *b = branch_of(at);
        if (depth < kNoted)
            path[depth] = {b, after};
        ++depth;
        uint32_t bit = nibble_bit(b->pb_index, k, length);
        unsigned slot = (b->pb_bitmap & bit) ? slot_in<Hw>(b, bit) : 0;
        if (slot + 1 < children_of<Hw>(b))
            after = b->pb_child[slot + 1];
        at = b->pb_child[slot];
    }
    // The leaf's next sibling is the answer for most members: fetch it while
    // the leaf's key is compared.
    if (after)
        __builtin_prefetch(is_leaf(after) ? static_cast<void *>(leaf_of(after)) : static_cast<void *>(branch_of(after)));
    patricia_node *near = leaf_of(at);
    long crit = critical(k, length, key_of(near), near->pn_length);
    if (crit < 0)
        return or_equal ? near : after ? leftmost(after) : nullptr;

    // Where the key parts from the tree: the first branch that tests the
    // critical nibble or a later one, or else `near` itself.
    auto index = static_cast<uint32_t>(crit);
    if (depth <= kNoted) {
        l = at;
        for (unsigned i = 0; i < depth; ++i)
            if (path[i].branch->pb_index >= index) {
                l = as_branch(const_cast<patricia_branch *>(path[i].branch));
                after = path[i].after;
                break;
            }
    } else {
        after = 0;
        while (!is_leaf(l)) {
            const patricia_branch *b = branch_of(l);
            if (b->pb_index >= index)
                break;
            unsigned slot = slot_in<Hw>(b, nibble_bit(b->pb_index, k, length));
            if (slot + 1 < children_of<Hw>(b))
                after = b->pb_child[slot + 1];
            l = b->pb_child[slot];
        }
    }
    uint32_t bit = nibble_bit(index, k, length);
    if (!is_leaf(l) && branch_of(l)->pb_index == index) {
        // The key's nibble has no child here: the first child above it.
        const patricia_branch *b = branch_of(l);
        unsigned slot = slot_in<Hw>(b, bit);
        if (slot < children_of<Hw>(b))
            return leftmost(b->pb_child[slot]);
    } else if (bit < nibble_bit(index, key_of(near), near->pn_length)) {
        // Every key below shares `near`'s nibble here, above the key's.
        return leftmost(l);
    }
    return after ? leftmost(after) : nullptr;
}

template <bool Hw>
[[gnu::always_inline]] inline int remove(patricia_root *root, patricia_node *node)
{
    Link *place = &root->pr_top;
    if (*place == 0)
        return 0;
    const unsigned char *key = key_of(node);
    size_t length = node->pn_length;

    // Follow the node's path, noting its parent branch and where that hangs.
    Link *parent_place = nullptr;
    unsigned slot = 0;
    while (!is_leaf(*place)) {
        patricia_branch *b = branch_of(*place);
        uint32_t bit = nibble_bit(b->pb_index, key, length);
        if (!(b->pb_bitmap & bit))
            return 0;
        parent_place = place;
        slot = slot_in<Hw>(b, bit);
        place = &b->pb_child[slot];
    }
    if (leaf_of(*place) != node)
        return 0;

    root->pr_cursor = nullptr; // the path it holds may have changed
    if (!parent_place) {
        *place = 0;
        return 1;
    }
    patricia_branch *b = branch_of(*parent_place);
    unsigned count = children_of<Hw>(b);
    if (count == 2) {
        // The sibling takes the branch's place.
        *parent_place = b->pb_child[1 - slot];
        branch_free(root, b, 2);
        return 1;
    }
    uint32_t bit = nibble_bit(b->pb_index, key, length);
    std::memmove(&b->pb_child[slot], &b->pb_child[slot + 1], (count - slot - 1) * sizeof(Link));
    b->pb_bitmap &= ~bit;
    *parent_place = as_branch(branch_narrow(root, b, count - 1));
    return 1;
}

} // namespace

// ---- the entry points ----------------------------------------------------------
// Each picks the copy of its body that suits the processor.

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
#define PATRICIA_POPCNT_COPY 1
namespace {

bool cpu_counts_bits()
{
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));
    return has;
}

[[gnu::target("popcnt")]] int add_popcnt(patricia_root *root, patricia_node *node) { return add<true>(root, node); }

[[gnu::target("popcnt")]] patricia_node *get_popcnt(patricia_root *root, uint16_t length, const void *key)
{
    return get<true>(root, length, key);
}

[[gnu::target("popcnt")]] patricia_node *getnext_popcnt(patricia_root *root, uint16_t length, const void *key,
                                                        int or_equal)
{
    return getnext<true>(root, length, key, or_equal);
}

[[gnu::target("popcnt")]] int remove_popcnt(patricia_root *root, patricia_node *node)
{
    return remove<true>(root, node);
}

} // namespace
#endif

extern "C" int patricia_root_init(patricia_root *root, unsigned key_bytes, unsigned node_align, unsigned flags)
{
    bool align_ok = node_align >= 2 && node_align <= 4096 && (node_align & (node_align - 1)) == 0;
    if (!root || key_bytes > UINT16_MAX || !align_ok || flags != 0) {
        errno = EINVAL;
        return -1;
    }
    root->pr_top = 0;
    root->pr_key_bytes = static_cast<uint16_t>(key_bytes);
    root->pr_node_align = static_cast<uint16_t>(node_align);
    root->pr_flags = 0;
    root->pr_pool = nullptr;
    root->pr_pool_bytes = 0;
    root->pr_pool_live = 0;
    root->pr_branch_bytes = 0;
    root->pr_branches = 0;
    cursor_clear(root);
    return 0;
}

extern "C" void patricia_node_init_length(patricia_node *node, uint16_t length) { node->pn_length = length; }

extern "C" patricia_node *patricia_find_next(patricia_root *root, patricia_node *node)
{
    if (root->pr_top == 0)
        return nullptr;
    if (!node) {
        cursor_clear(root);
        return cursor_leftmost(root, root->pr_top);
    }
    // A walk that goes on past its first node on a scattered tree lays the
    // branches out in key order first (the cursor then finds its way anew).
    if (relayout_due(root))
        relayout(root);
    // The common case of a walk: the node is the one returned last, so the
    // cursor knows what follows it.  A node in the tree but elsewhere needs
    // its path from the top; a node not in the tree, a search by its key.
    if (node == root->pr_cursor || cursor_seek(root, node))
        return cursor_step(root);
    return patricia_getnext(root, node->pn_length, key_of(node), 0);
}

extern "C" int patricia_add(patricia_root *root, patricia_node *node)
{
#ifdef PATRICIA_POPCNT_COPY
    if (cpu_counts_bits())
        return add_popcnt(root, node);
#endif
    return add<kBuiltinPopcount>(root, node);
}

// A lookup on a scattered tree lays the branches out first, as a walk does:
// a tree that is looked up more than it changes pays for the layout once.
extern "C" patricia_node *patricia_get(patricia_root *root, uint16_t length, const void *key)
{
    if (relayout_due(root))
        relayout(root);
#ifdef PATRICIA_POPCNT_COPY
    if (cpu_counts_bits())
        return get_popcnt(root, length, key);
#endif
    return get<kBuiltinPopcount>(root, length, key);
}

extern "C" patricia_node *patricia_getnext(patricia_root *root, uint16_t length, const void *key, int or_equal)
{
    if (relayout_due(root))
        relayout(root);
#ifdef PATRICIA_POPCNT_COPY
    if (cpu_counts_bits())
        return getnext_popcnt(root, length, key, or_equal);
#endif
    return getnext<kBuiltinPopcount>(root, length, key, or_equal);
}

extern "C" int patricia_delete(patricia_root *root, patricia_node *node)
{
#ifdef PATRICIA_POPCNT_COPY
    if (cpu_counts_bits())
        return remove_popcnt(root, node);
#endif
    return remove<kBuiltinPopcount>(root, node);
}
