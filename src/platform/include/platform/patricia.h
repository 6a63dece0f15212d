/*
 * patricia.h - the system's PATRICIA tree service: an ordered set of the
 * caller's nodes, keyed by byte strings of 0 to 65,535 bytes.
 *
 * The tree is a crit-bit (PATRICIA) tree that tests four bits at a time.
 * Its leaves are the callers' nodes; each of its branches tests one nibble
 * of the key, the first nibble at which the keys below it differ, and has
 * one child for each value that those keys have there (and one for keys
 * that end before it), in order.  Nibbles are tested in increasing order
 * along every path.  A lookup follows the key's nibbles down to a leaf and
 * compares the whole key once, there.
 *
 *          [nibble 0: 0x6 0x7]              branch: tests one nibble,
 *           /               \               children in order of value
 *   [nibble 1: 0x1 0x2]   [nibble 2: end 0x6]
 *     /         \            /          \
 *  "ab" leaf  "b" leaf   "q" leaf    "qa" leaf
 *
 * Nibbles of a key.  Nibble 2i is the high half of byte i, nibble 2i + 1 its
 * low half; past the key's end a nibble reads as "end", which comes before
 * every value.  So a key that is a prefix of another parts from it at the
 * first missing byte and goes before it, and the in-order walk is the
 * unsigned byte order of whole keys: "" < "a" < "a\0" < "ab" < "b".
 *
 * Memory.  The node header is only the key's length.  The service allocates
 * its branches (struct patricia_branch, with malloc): one for each nibble
 * position at which keys part, at most n - 1 for n leaves and about n / 2 for
 * keys that part at many values at once.  Adding a node makes one branch or
 * widens one; removing one frees or narrows one.  patricia_add fails, with
 * the tree unchanged, when that allocation fails.  A removed node is the
 * caller's again, untouched.  A walk or a lookup may move the branches into
 * one block of the tree's own, in key order (the root's pool, below); that
 * block is as large as the branches were when it was made, is given back
 * once none of it is in use, and is made anew once less than half of it is.
 * The last removal frees the last branch and the pool, so a tree is emptied
 * before its root is dropped.
 *
 * Links.  A link is a node's address with its low bit set (a leaf) or a
 * branch's address (low bit clear).  Nodes therefore lie at even addresses
 * at least (see patricia_root_init).
 *
 * Cost.  Lookup, insertion, removal and successor follow one path from the
 * top (a successor query for a key that is not in the tree follows two),
 * with about a quarter as many steps as a tree that tests one bit at a
 * time; a walk with patricia_find_next visits each branch about once in
 * all, since the root keeps a cursor at the node it returned last, and
 * reads them in sequence once they lie in the pool, where a lookup also
 * finds most of its path's branches next to one another.  Laying them out
 * there costs about one walk, and falls on a walk's second step or on a
 * lookup (patricia_get, patricia_getnext) when most branches lie outside the
 * pool or most of the pool is unused, so at most once for each time the tree
 * changes by about as much as it holds.  There is no
 * rebalancing, and a path is never longer than the number of distinct
 * nibble positions at which the keys differ.
 *
 * Keys are compared by their bytes only: NUL is an ordinary byte.  A tree
 * belongs to whoever holds its root; callers that share a tree between
 * threads serialise every call on it.
 */
#ifndef PLATFORM_PATRICIA_H
#define PLATFORM_PATRICIA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The node header: the first member of the caller's node, followed at once
 * by the node's key bytes (patricia_node_key).  2 bytes, with an alignment
 * of 2, so that the key starts right behind it.
 *   pn_length      the key's length in bytes (patricia_node_init_length).
 */
struct patricia_node {
    uint16_t pn_length;
};

/*
 * A branch, the service's own: the nibble it tests, and its children.
 *   pb_index       the nibble's position: 2 * byte offset, + 1 for the low half.
 *   pb_bitmap      bit 0: a child for keys that end before the nibble; bit
 *                  v + 1: a child for nibble value v.  Two bits at least.
 *   pb_child       one link for each bit set, in order of the bits.
 */
struct patricia_branch {
    uint32_t pb_index;
    uint32_t pb_bitmap;
    uintptr_t pb_child[];
};

/* How many branches of its path the root's walk cursor keeps (see below). */
#define PATRICIA_CURSOR_DEPTH 32

/*
 * The root record: the caller's storage, prepared by patricia_root_init.
 *   pr_top         the link to the top of the tree; 0 when it is empty.
 *   pr_key_bytes   0: every node has its own key length; otherwise the one
 *                  length that every key of this tree has.
 *   pr_node_align  the alignment that every node of this tree has.
 *   pr_flags       0 (no flag is defined).
 *   pr_pool        null, or the block that holds branches laid out in key
 *                  order (each before the subtrees of its children), made
 *                  by a lookup, or when a walk goes on past its first node,
 *                  while most of the branches lie elsewhere (or most of the
 *                  block is unused): a walk then reads the branches in
 *                  sequence, and a lookup mostly steps to a branch close
 *                  to the one before.  A pooled
 *                  branch that must grow moves out; one that shrinks or goes
 *                  leaves its bytes unused; the block is freed when none of
 *                  it is in use.
 *   pr_pool_bytes  its size;
 *   pr_pool_live   the bytes of it that the tree's branches use.
 *   pr_branch_bytes, pr_branches
 *                  the bytes that all branch records need (8 + 8 per child
 *                  each), and how many branches there are.
 *   pr_cursor ...  the walk cursor: the node that patricia_find_next last
 *                  returned (null when there is none), and the branches of
 *                  its path with the child taken at each, nearest last.  So
 *                  the next step of a walk moves to the next child of the
 *                  nearest branch that has one and goes down its left edge,
 *                  instead of following a path from the top.
 *                  pr_cursor_count entries are held, the newest just below
 *                  pr_cursor_next; when a path is deeper than
 *                  PATRICIA_CURSOR_DEPTH the oldest are dropped and
 *                  pr_cursor_lost is set, and a walk that runs out of held
 *                  entries finds its way again from the top.  Every
 *                  insertion and removal clears pr_cursor.
 */
struct patricia_root {
    uintptr_t pr_top;
    uint16_t pr_key_bytes;
    uint16_t pr_node_align;
    uint32_t pr_flags;
    void *pr_pool;
    size_t pr_pool_bytes;
    size_t pr_pool_live;
    size_t pr_branch_bytes;
    size_t pr_branches;
    struct patricia_node *pr_cursor;
    uint8_t pr_cursor_count;
    uint8_t pr_cursor_next;
    uint8_t pr_cursor_lost;
    uint8_t pr_cursor_slot[PATRICIA_CURSOR_DEPTH];
    struct patricia_branch *pr_cursor_branch[PATRICIA_CURSOR_DEPTH];
};

/* The key bytes that follow a node's header. */
static inline unsigned char *patricia_node_key(struct patricia_node *node)
{
    return (unsigned char *)(node + 1);
}

/*
 * Prepares `root` as an empty tree.  `key_bytes`: 0 for keys of each node's
 * own length, else the length of every key.  `node_align`: the alignment in
 * bytes that the caller guarantees for every node it adds (a power of two,
 * at least 2, since links keep a mark in their low bit); patricia_add refuses
 * a node that lies elsewhere.  `flags`: 0.  Returns 0, or -1 with errno
 * EINVAL for a null root or a value out of range (the root is then unchanged).
 */
int patricia_root_init(struct patricia_root *root, unsigned key_bytes, unsigned node_align, unsigned flags);

/* Records the key length in the node's header. */
void patricia_node_init_length(struct patricia_node *node, uint16_t length);

/*
 * Inserts `node`, whose header was prepared with patricia_node_init_length and
 * whose key follows the header.  Returns 1 when inserted; 0 when the tree
 * already holds a node with an equal key, the node's length or alignment
 * does not suit the tree, or a branch cannot be allocated: the tree and the
 * node are then unchanged and the node stays the caller's.
 */
int patricia_add(struct patricia_root *root, struct patricia_node *node);

/*
 * The node whose key equals the `length` bytes at `key`, or a null pointer.
 * Like patricia_getnext, it may first lay the branches out in the pool (see
 * the root record), which clears the walk cursor; the answer is the same
 * either way, and so is the tree's content.
 */
struct patricia_node *patricia_get(struct patricia_root *root, uint16_t length, const void *key);

/*
 * The node with the smallest key greater than the `length` bytes at `key`
 * (or equal to them, when `or_equal` is nonzero), or a null pointer when
 * there is none.  The key need not be in the tree.  It may first lay the
 * branches out in the pool, as patricia_get may.
 */
struct patricia_node *patricia_getnext(struct patricia_root *root, uint16_t length, const void *key, int or_equal);

/*
 * With a null `node`, the first node of the tree; otherwise the node whose
 * key follows `node`'s key.  A null pointer when there is none.  Moves the
 * root's cursor to the node returned, so that the next call from that node
 * costs only what lies between the two (see the root record); `node` need
 * not be the one returned last, nor in the tree.  With a node, it may first
 * lay the branches out in the pool (see the root record); when that block
 * cannot be allocated the branches stay where they are, and the answer is
 * the same either way.  Nodes never move.
 */
struct patricia_node *patricia_find_next(struct patricia_root *root, struct patricia_node *node);

/*
 * Unlinks `node` (this very node, not merely one with an equal key) from the
 * tree without releasing it.  Returns 1 when it was removed, 0 when it is not
 * in the tree (which is then unchanged).
 */
int patricia_delete(struct patricia_root *root, struct patricia_node *node);

#ifdef __cplusplus
}
#endif

#endif
