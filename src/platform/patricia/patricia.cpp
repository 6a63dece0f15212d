// patricia.cpp - the PATRICIA (crit-bit) tree service over the callers'
// nodes, with its internal nodes kept in the nodes' own headers.
//
// See platform/patricia.h for the structure.  The one subtle operation is
// removal: unlinking a leaf also unlinks its parent internal node, whose room
// (in some node's header) becomes free; when the leaf's own header holds an
// internal node elsewhere in the tree, that internal node moves into the
// freed room, so that the leaf leaves the tree with nothing of the tree in it.
#include "platform/patricia.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

static_assert(offsetof(patricia_node, pn_length) + sizeof(uint16_t) == sizeof(patricia_node),
              "the key follows the header without padding");
static_assert(alignof(patricia_node) == 2, "the header needs no pointer alignment");

namespace {

using Link = uintptr_t;
constexpr Link kLeaf = 1;
constexpr unsigned kPresence = 0x100;

patricia_node *node_of(Link l) { return reinterpret_cast<patricia_node *>(l & ~kLeaf); }
bool is_leaf(Link l) { return (l & kLeaf) != 0; }
Link as_leaf(patricia_node *n) { return reinterpret_cast<Link>(n) | kLeaf; }
Link as_internal(patricia_node *n) { return reinterpret_cast<Link>(n); }

const unsigned char *key_of(patricia_node *n) { return patricia_node_key(n); }

// A place that holds a link: the root's top or one side of an internal node.
// Node links are raw bytes (the header has no pointer alignment), hence memcpy.
class Slot {
public:
    explicit Slot(void *where) : where_(where) {}
    Link get() const
    {
        Link l;
        std::memcpy(&l, where_, sizeof l);
        return l;
    }
    void set(Link l) const { std::memcpy(where_, &l, sizeof l); }

private:
    void *where_;
};

Slot top(patricia_root *root) { return Slot(&root->pr_top); }
Slot side(patricia_node *n, unsigned dir) { return Slot(n->pn_link[dir]); }
Link child(patricia_node *n, unsigned dir) { return side(n, dir).get(); }

// The side that `key` takes at internal node `n`.
unsigned direction(const patricia_node *n, const unsigned char *key, size_t length)
{
    unsigned off = n->pn_bit_byte;
    unsigned byte = off < length ? (kPresence | key[off]) : 0;
    return (byte & n->pn_bit_mask) != 0;
}

// Whether the bit (off1, mask1) comes before (off2, mask2) in a key: by byte,
// then from the presence bit down to the lowest.
bool before(unsigned off1, unsigned mask1, unsigned off2, unsigned mask2)
{
    return off1 < off2 || (off1 == off2 && mask1 > mask2);
}

// The first bit at which two keys differ, or `equal`.
struct Crit {
    bool equal;
    uint16_t off;
    uint16_t mask;
};

Crit critical(const unsigned char *a, size_t alen, const unsigned char *b, size_t blen)
{
    size_t n = std::min(alen, blen);
    auto [pa, pb] = std::mismatch(a, a + n, b);
    if (pa != a + n) {
        unsigned x = static_cast<unsigned>(*pa ^ *pb);
        unsigned mask = 1u << (31 - __builtin_clz(x));
        return {false, static_cast<uint16_t>(pa - a), static_cast<uint16_t>(mask)};
    }
    if (alen == blen)
        return {true, 0, 0};
    return {false, static_cast<uint16_t>(n), static_cast<uint16_t>(kPresence)};
}

patricia_node *leftmost(Link l)
{
    while (!is_leaf(l))
        l = child(node_of(l), 0);
    return node_of(l);
}

// The leaf that `key`'s bits lead to in a non-empty tree, together with the
// right side of the last internal node at which the path went left (0 if it
// never did): the successor's subtree if the leaf turns out to be the key.
struct Descent {
    patricia_node *leaf;
    Link right;
};

Descent descend(Link l, const unsigned char *key, size_t length)
{
    Link right = 0;
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        unsigned d = direction(n, key, length);
        if (d == 0)
            right = child(n, 1);
        l = child(n, d);
    }
    return {node_of(l), right};
}

bool length_suits(const patricia_root *root, size_t length)
{
    return root->pr_key_bytes == 0 || root->pr_key_bytes == length;
}

// ---- the walk cursor -------------------------------------------------------
// A stack of pending right subtrees in the root (patricia.h), kept in a ring
// so that a path deeper than the ring only loses its oldest entries.

void cursor_clear(patricia_root *root)
{
    root->pr_cursor = nullptr;
    root->pr_cursor_count = 0;
    root->pr_cursor_next = 0;
    root->pr_cursor_lost = 0;
}

void cursor_push(patricia_root *root, Link l)
{
    root->pr_cursor_pending[root->pr_cursor_next] = l;
    root->pr_cursor_next = static_cast<uint16_t>((root->pr_cursor_next + 1) % PATRICIA_CURSOR_DEPTH);
    if (root->pr_cursor_count < PATRICIA_CURSOR_DEPTH)
        ++root->pr_cursor_count;
    else
        root->pr_cursor_lost = 1;
}

Link cursor_pop(patricia_root *root)
{
    root->pr_cursor_next = static_cast<uint16_t>((root->pr_cursor_next + PATRICIA_CURSOR_DEPTH - 1) % PATRICIA_CURSOR_DEPTH);
    --root->pr_cursor_count;
    Link l = root->pr_cursor_pending[root->pr_cursor_next];
    // The subtree after this one is where the walk goes next but one: start
    // fetching it now.
    if (root->pr_cursor_count != 0) {
        unsigned below = (root->pr_cursor_next + PATRICIA_CURSOR_DEPTH - 1) % PATRICIA_CURSOR_DEPTH;
        __builtin_prefetch(node_of(root->pr_cursor_pending[below]));
    }
    return l;
}

// Goes down the left edge from `l`, pushing every right side passed, and
// makes the leaf reached the cursor.
patricia_node *cursor_leftmost(patricia_root *root, Link l)
{
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        cursor_push(root, child(n, 1));
        l = child(n, 0);
    }
    root->pr_cursor = node_of(l);
    return root->pr_cursor;
}

// Follows `node`'s path from the top, pushing the right side wherever it goes
// left; true when the path ends at `node` itself (it is then the cursor).
bool cursor_seek(patricia_root *root, patricia_node *node)
{
    cursor_clear(root);
    const unsigned char *key = key_of(node);
    size_t length = node->pn_length;
    Link l = root->pr_top;
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        unsigned d = direction(n, key, length);
        if (d == 0)
            cursor_push(root, child(n, 1));
        l = child(n, d);
    }
    if (node_of(l) != node) {
        cursor_clear(root);
        return false;
    }
    root->pr_cursor = node;
    return true;
}

// The cursor's successor, moving the cursor to it; null past the last node.
patricia_node *cursor_step(patricia_root *root)
{
    if (root->pr_cursor_count == 0 && root->pr_cursor_lost) {
        // The subtrees that follow were dropped: find them again.
        patricia_node *at = root->pr_cursor;
        cursor_seek(root, at);
    }
    if (root->pr_cursor_count == 0) {
        cursor_clear(root);
        return nullptr;
    }
    return cursor_leftmost(root, cursor_pop(root));
}

} // namespace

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
    cursor_clear(root);
    return 0;
}

extern "C" void patricia_node_init_length(patricia_node *node, uint16_t length)
{
    std::memset(node, 0, sizeof *node);
    node->pn_length = length;
}

extern "C" int patricia_add(patricia_root *root, patricia_node *node)
{
    root->pr_cursor = nullptr; // the links it holds may be stale from here on
    size_t length = node->pn_length;
    const unsigned char *key = key_of(node);
    if (!length_suits(root, length) || reinterpret_cast<uintptr_t>(node) % root->pr_node_align != 0)
        return 0;

    Slot place = top(root);
    Link l = place.get();
    if (l == 0) {
        node->pn_bit_mask = 0; // a lone leaf needs no internal node
        place.set(as_leaf(node));
        return 1;
    }

    patricia_node *near = descend(l, key, length).leaf;
    Crit c = critical(key, length, key_of(near), near->pn_length);
    if (c.equal)
        return 0;

    // The new internal node goes where the path first passes the critical
    // bit: above it every bit agrees with `near`, so the path is the same.
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        if (!before(n->pn_bit_byte, n->pn_bit_mask, c.off, c.mask))
            break;
        place = side(n, direction(n, key, length));
        l = place.get();
    }
    unsigned d = (length > c.off ? (kPresence | key[c.off]) : 0u) & c.mask ? 1 : 0;
    node->pn_bit_byte = c.off;
    node->pn_bit_mask = c.mask;
    side(node, d).set(as_leaf(node));
    side(node, 1 - d).set(l);
    place.set(as_internal(node));
    return 1;
}

extern "C" patricia_node *patricia_get(patricia_root *root, uint16_t length, const void *key)
{
    Link l = root->pr_top;
    if (l == 0 || !length_suits(root, length))
        return nullptr;
    auto *k = static_cast<const unsigned char *>(key);
    patricia_node *leaf = descend(l, k, length).leaf;
    if (leaf->pn_length != length || (length != 0 && std::memcmp(key_of(leaf), k, length) != 0))
        return nullptr;
    return leaf;
}

extern "C" patricia_node *patricia_getnext(patricia_root *root, uint16_t length, const void *key, int or_equal)
{
    Link l = root->pr_top;
    if (l == 0)
        return nullptr;
    auto *k = static_cast<const unsigned char *>(key);
    Descent found = descend(l, k, length);
    Crit c = critical(k, length, key_of(found.leaf), found.leaf->pn_length);
    if (c.equal) {
        if (or_equal)
            return found.leaf;
        return found.right ? leftmost(found.right) : nullptr;
    }

    // `key` is not in the tree.  Down to its critical bit, its path is that of
    // the leaf found; the subtree met there holds exactly the keys that share
    // its prefix up to that bit, and the bit says whether `key` sorts before
    // all of them or after all of them.
    Link right = 0;
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        if (!before(n->pn_bit_byte, n->pn_bit_mask, c.off, c.mask))
            break;
        unsigned d = direction(n, k, length);
        if (d == 0)
            right = child(n, 1);
        l = child(n, d);
    }
    bool key_bit = ((length > c.off ? (kPresence | k[c.off]) : 0u) & c.mask) != 0;
    if (!key_bit)
        return leftmost(l);
    return right ? leftmost(right) : nullptr;
}

extern "C" patricia_node *patricia_find_next(patricia_root *root, patricia_node *node)
{
    if (root->pr_top == 0)
        return nullptr;
    if (!node) {
        cursor_clear(root);
        return cursor_leftmost(root, root->pr_top);
    }
    // The common case of a walk: the node is the one returned last, so the
    // cursor knows what follows it.  A node in the tree but elsewhere needs
    // its path from the top; a node not in the tree, a search by its key.
    if (node == root->pr_cursor || cursor_seek(root, node))
        return cursor_step(root);
    return patricia_getnext(root, node->pn_length, key_of(node), 0);
}

extern "C" int patricia_delete(patricia_root *root, patricia_node *node)
{
    root->pr_cursor = nullptr; // the links it holds may be stale from here on
    Slot place = top(root);
    Link l = place.get();
    if (l == 0)
        return 0;
    const unsigned char *key = key_of(node);
    size_t length = node->pn_length;

    // Walk the node's path, noting the link to its parent internal node and
    // the link to the internal node kept in its own header (an ancestor).
    Slot parent_place = place, own_place = place;
    patricia_node *parent = nullptr;
    unsigned parent_dir = 0;
    bool own_seen = false;
    while (!is_leaf(l)) {
        patricia_node *n = node_of(l);
        if (n == node) {
            own_place = place;
            own_seen = true;
        }
        parent_dir = direction(n, key, length);
        parent_place = place;
        parent = n;
        place = side(n, parent_dir);
        l = place.get();
    }
    if (node_of(l) != node)
        return 0;

    if (!parent) {
        place.set(0);
    } else {
        // Splice the sibling into the parent's place; the parent's room, in
        // the header of node `parent`, is free from here on.
        parent_place.set(child(parent, 1 - parent_dir));
        if (parent != node) {
            if (node->pn_bit_mask != 0 && own_seen) {
                parent->pn_bit_byte = node->pn_bit_byte;
                parent->pn_bit_mask = node->pn_bit_mask;
                std::memcpy(parent->pn_link, node->pn_link, sizeof parent->pn_link);
                own_place.set(as_internal(parent));
            } else {
                parent->pn_bit_mask = 0;
            }
        }
    }
    node->pn_bit_mask = 0;
    std::memset(node->pn_link, 0, sizeof node->pn_link);
    return 1;
}
