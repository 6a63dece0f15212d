// str_tree.cpp - ordered sets of strings on the system's PATRICIA tree.
//
// Each string lives in one node of its own: a single zero-filled block that
// holds the tree's node header and, right behind it, the string with its
// terminator.  The key is that byte run, terminator included, so a string
// sorts before every longer string that begins with it, and comparisons are
// byte for byte (case-sensitive).  The caller owns the root; the library
// owns the nodes, from str_tree_add until the string is removed.
#include "export.h"
#include "orvex-ui-util.h"
#include "platform/patricia.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvex::str_tree {

namespace {

// The tree's values for a string tree: keys of their own length, nodes
// from calloc() (aligned for any object, so at least 4), no flags.
constexpr unsigned kKeyBytes = 0;
constexpr unsigned kNodeAlign = 4;
constexpr unsigned kFlags = 0;

// The key length is a 16-bit quantity, so a member holds at most 65,534
// characters (65,535 bytes with its terminator).  A longer string is never a
// member: str_tree_add refuses it rather than storing it under a wrapped
// length.
constexpr size_t kMaxKey = UINT16_MAX;

// The key of `str` for lookups: the string with its terminator, or, for a
// string too long to be a member, its first kMaxKey bytes.  That prefix has
// no terminator, so it equals no member, and it sorts against every member
// exactly as the whole string does (a member differs from it within its own
// length), which keeps find_next right for such strings too.
struct Key {
    uint16_t length;
    const char *bytes;
};

Key key_of(const char *str)
{
    size_t n = strnlen(str, kMaxKey);
    size_t length = n < kMaxKey ? n + 1 : kMaxKey;
    return {static_cast<uint16_t>(length), str};
}

const char *text_of(patricia_node *node) { return reinterpret_cast<const char *>(patricia_node_key(node)); }

patricia_node *lookup(patricia_root *root, const char *str)
{
    Key k = key_of(str);
    return patricia_get(root, k.length, k.bytes);
}

} // namespace

// A null root or string names no tree and no member: the call fails with
// errno EINVAL, as the tree service fails for a null root.
template <typename Result>
Result invalid(Result failure)
{
    errno = EINVAL;
    return failure;
}

} // namespace orvex::str_tree

using namespace orvex::str_tree;

ORVEX_EXPORT int str_tree_init(patricia_root *root) noexcept
{
    if (!root)
        return invalid(-1);
    return patricia_root_init(root, kKeyBytes, kNodeAlign, kFlags);
}

// 1 when the string is in the tree afterwards (added now, or already there:
// the tree refuses a second node with an equal key, which is then released);
// 0 when the node or the tree's branch for it cannot be allocated, or the
// string is longer than 65,534 characters.  The tree is unchanged on 0.
ORVEX_EXPORT int str_tree_add(patricia_root *root, const char *str) noexcept
{
    if (!root || !str)
        return invalid(0);
    size_t n = strnlen(str, kMaxKey);
    if (n >= kMaxKey)
        return 0;
    size_t length = n + 1;
    auto *node = static_cast<patricia_node *>(std::calloc(1, sizeof(patricia_node) + length));
    if (!node)
        return 0;
    std::memcpy(patricia_node_key(node), str, length);
    patricia_node_init_length(node, static_cast<uint16_t>(length));
    if (patricia_add(root, node))
        return 1;
    // Refused: either the string is there already, or the tree could not
    // allocate its own part of the entry.
    std::free(node);
    return lookup(root, str) ? 1 : 0;
}

ORVEX_EXPORT int str_tree_find(patricia_root *root, const char *str) noexcept
{
    if (!root || !str)
        return invalid(0);
    return lookup(root, str) ? 1 : 0;
}

// A heap copy of the first member after `str` (which need not be a member),
// or null past the last member or when the copy cannot be made.
ORVEX_EXPORT char *str_tree_find_next(patricia_root *root, const char *str) noexcept
{
    if (!root || !str)
        return invalid<char *>(nullptr);
    Key k = key_of(str);
    patricia_node *next = patricia_getnext(root, k.length, k.bytes, 0);
    if (!next)
        return nullptr;
    // The node knows its length, terminator included: no need to measure
    // the string again, as strdup() would.
    auto *copy = static_cast<char *>(std::malloc(next->pn_length));
    if (copy)
        std::memcpy(copy, text_of(next), next->pn_length);
    return copy;
}

ORVEX_EXPORT int str_tree_delete(patricia_root *root, const char *str) noexcept
{
    if (!root || !str)
        return invalid(0);
    patricia_node *node = lookup(root, str);
    if (!node)
        return 0;
    patricia_delete(root, node);
    std::free(node);
    return 1;
}

// Always starts again from the first node: the one just removed can no
// longer lead to its successor.
ORVEX_EXPORT int str_tree_delete_all(patricia_root *root) noexcept
{
    if (!root)
        return invalid(-1);
    while (patricia_node *node = patricia_find_next(root, nullptr)) {
        patricia_delete(root, node);
        std::free(node);
    }
    return 0;
}

// Stores a pointer to each member, in order, into `array` (which has room for
// every member; no terminating element) and returns how many.  The pointers
// point into the nodes and stay valid while their strings stay in the tree.
// A null array only counts, so that a caller can size one.
ORVEX_EXPORT int str_tree_add_array(patricia_root *root, const char **array) noexcept
{
    if (!root)
        return invalid(-1);
    int count = 0;
    for (patricia_node *node = patricia_find_next(root, nullptr); node; node = patricia_find_next(root, node)) {
        if (array)
            array[count] = text_of(node);
        ++count;
    }
    return count;
}
