/*
 * patricia.h - the system's PATRICIA tree service: an ordered set of the
 * caller's nodes, keyed by byte strings of 0 to 65,535 bytes.
 *
 * The tree is a crit-bit (PATRICIA) tree.  Its leaves are the callers' nodes;
 * its internal nodes each test one bit of the key, the first bit at which
 * the keys below their two sides differ, and bits are tested in increasing
 * order along every path.  A lookup follows the key's bits down to a leaf and
 * compares the whole key once, there.
 *
 *                     [byte 0, 0x10]          internal node: tests one bit
 *                      /          \
 *              "ab\0" leaf     [byte 1, presence]
 *                               /          \
 *                        "q" leaf        "q\0" leaf
 *
 * Bits of a key.  Byte i of a key of length n reads as the 9-bit value
 * 0x100 | key[i] while i < n, and as 0 beyond the key's end; the 0x100 bit
 * ("presence") is the most significant.  So a key that is a prefix of
 * another differs from it at the presence bit of the first missing byte and
 * goes left of it, and the in-order walk is the unsigned byte order of whole
 * keys: "" < "a" < "a\0" < "ab" < "b".
 *
 * No allocation.  A tree of n leaves has n - 1 internal nodes.  Every node
 * header carries room for one internal node, so the tree keeps its internal
 * nodes inside the headers of its own leaves and never allocates: adding a
 * node uses the node's own room, and removing one moves at most one internal
 * node into the room that the removal freed.  (The internal node kept in a
 * node's header always lies on that node's own path from the top.)  Nothing
 * is released either: a removed node is the caller's again, untouched apart
 * from its header.
 *
 * Links.  A link is a node address; its low bit set means "this node as a
 * leaf", clear means "the internal node kept in this node's header".  Nodes
 * therefore lie at even addresses at least (see patricia_root_init).
 *
 * Cost.  Lookup, insertion, removal and successor follow one path from the
 * top (a successor query for a key that is not in the tree follows two);
 * a walk with patricia_find_next visits each node about once in all, since
 * the root keeps a cursor at the node it returned last;
 * there is no rebalancing, and a path is never longer than the number of
 * distinct bit positions at which the keys differ.
 *
 * Keys are compared by their bytes only: NUL is an ordinary byte.  A tree
 * belongs to whoever holds its root; callers that share a tree between
 * threads serialise every call on it.
 */
#ifndef PLATFORM_PATRICIA_H
#define PLATFORM_PATRICIA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The node header: the first member of the caller's node, followed at once
 * by the node's key bytes (patricia_node_key).  22 bytes on a 64-bit
 * system, with an alignment of 2, so that the key starts right behind it.
 *
 *   pn_bit_byte, pn_bit_mask  the internal node kept in this header: the
 *                  byte offset and the bit (0x100 presence, 0x80 ... 0x01)
 *                  that it tests; a mask of 0 means the room is unused.
 *   pn_link        its two links (0: bit clear, 1: bit set), stored as raw
 *                  bytes so that the header needs no pointer alignment.
 *   pn_length      the key's length in bytes (patricia_node_init_length).
 *
 * All but pn_length belong to the tree while the node is in it.
 */
struct patricia_node {
    uint16_t pn_bit_byte;
    uint16_t pn_bit_mask;
    unsigned char pn_link[2][sizeof(uintptr_t)];
    uint16_t pn_length;
};

/* How many pending subtrees the root's walk cursor keeps (see below). */
#define PATRICIA_CURSOR_DEPTH 48

/*
 * The root record: the caller's storage, prepared by patricia_root_init.
 *   pr_top         the link to the top of the tree; 0 when it is empty.
 *   pr_key_bytes   0: every node has its own key length; otherwise the one
 *                  length that every key of this tree has.
 *   pr_node_align  the alignment that every node of this tree has.
 *   pr_flags       0 (no flag is defined).
 *   pr_cursor ...  the walk cursor: the node that patricia_find_next last
 *                  returned (null when there is none), and the links to the
 *                  subtrees that follow it in order, nearest last: the right
 *                  side of every internal node at which its path went left.
 *                  So the next step of a walk pops one subtree and goes down
 *                  its left edge, instead of following a path from the top.
 *                  pr_cursor_count links are held, the newest just below
 *                  pr_cursor_pending[pr_cursor_next]; when more than
 *                  PATRICIA_CURSOR_DEPTH are pushed the oldest are dropped
 *                  and pr_cursor_lost is set, and a walk that runs out of
 *                  held links finds its way again from the top.  Every
 *                  insertion and removal clears pr_cursor.
 */
struct patricia_root {
    uintptr_t pr_top;
    uint16_t pr_key_bytes;
    uint16_t pr_node_align;
    uint32_t pr_flags;
    struct patricia_node *pr_cursor;
    uint16_t pr_cursor_count;
    uint16_t pr_cursor_next;
    uint32_t pr_cursor_lost;
    uintptr_t pr_cursor_pending[PATRICIA_CURSOR_DEPTH];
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

/* Records the key length in the node's header and marks it as in no tree. */
void patricia_node_init_length(struct patricia_node *node, uint16_t length);

/*
 * Inserts `node`, whose header was prepared with patricia_node_init_length and
 * whose key follows the header.  Returns 1 when inserted; 0 when the tree
 * already holds a node with an equal key, or the node's length or alignment
 * does not suit the tree: the tree and the node are then unchanged and the
 * node stays the caller's.
 */
int patricia_add(struct patricia_root *root, struct patricia_node *node);

/* The node whose key equals the `length` bytes at `key`, or a null pointer. */
struct patricia_node *patricia_get(struct patricia_root *root, uint16_t length, const void *key);

/*
 * The node with the smallest key greater than the `length` bytes at `key`
 * (or equal to them, when `or_equal` is nonzero), or a null pointer when
 * there is none.  The key need not be in the tree.
 */
struct patricia_node *patricia_getnext(struct patricia_root *root, uint16_t length, const void *key, int or_equal);

/*
 * With a null `node`, the first node of the tree; otherwise the node whose
 * key follows `node`'s key.  A null pointer when there is none.  Moves the
 * root's cursor to the node returned, so that the next call from that node
 * costs only what lies between the two (see the root record); `node` need
 * not be the one returned last, nor in the tree.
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
