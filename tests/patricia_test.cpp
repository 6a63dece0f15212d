// patricia_test.cpp - the PATRICIA tree service on its own: the order of
// whole keys, refusals, and every operation against std::set over many
// random keys, with the tree's structure checked as it changes.
#include "platform/patricia.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct FreeNode {
    void operator()(patricia_node *n) const { std::free(n); }
};
using NodePtr = std::unique_ptr<patricia_node, FreeNode>;

NodePtr make_node(const std::string &key)
{
    auto *n = static_cast<patricia_node *>(std::calloc(1, sizeof(patricia_node) + key.size() + 1));
    std::memcpy(patricia_node_key(n), key.data(), key.size());
    patricia_node_init_length(n, static_cast<uint16_t>(key.size()));
    return NodePtr(n);
}

std::string key_of(patricia_node *n)
{
    return n ? std::string(reinterpret_cast<const char *>(patricia_node_key(n)), n->pn_length) : "<none>";
}

patricia_root new_root()
{
    patricia_root root;
    EXPECT_EQ(patricia_root_init(&root, 0, 4, 0), 0);
    return root;
}

std::vector<std::string> walk(patricia_root &root)
{
    std::vector<std::string> out;
    for (patricia_node *n = patricia_find_next(&root, nullptr); n; n = patricia_find_next(&root, n))
        out.push_back(key_of(n));
    return out;
}

std::string next_of(patricia_root &root, const std::string &key, int or_equal)
{
    return key_of(patricia_getnext(&root, static_cast<uint16_t>(key.size()), key.data(), or_equal));
}

// --- the structure, read through the documented header -------------------

struct Checker {
    std::vector<std::string> leaves;
    std::string fault;

    // The bitmap bit of key `k` at nibble `index`: 1 past its end, else
    // 2 << the nibble's value.
    static uint32_t bit(const std::string &k, uint32_t index)
    {
        if (index / 2 >= k.size())
            return 1;
        auto byte = static_cast<unsigned char>(k[index / 2]);
        return uint32_t(2) << ((index & 1) ? (byte & 0xf) : (byte >> 4));
    }

    // Walks the subtree at `l`, whose branches must test nibbles after
    // `above`; returns the keys of the leaves below it.
    std::vector<std::string> visit(uintptr_t l, long above)
    {
        if (l & 1) {
            std::string k = key_of(reinterpret_cast<patricia_node *>(l & ~uintptr_t(1)));
            leaves.push_back(k);
            return {k};
        }
        auto *b = reinterpret_cast<patricia_branch *>(l);
        if (long(b->pb_index) <= above)
            fault = "nibbles do not increase along a path";
        if (__builtin_popcount(b->pb_bitmap) < 2 || b->pb_bitmap >= (1u << 17))
            fault = "a bitmap with fewer than two children or a bit past the last value";
        std::vector<std::string> below;
        unsigned slot = 0;
        for (uint32_t v = 1; v < (1u << 17); v <<= 1) {
            if (!(b->pb_bitmap & v))
                continue;
            for (const std::string &k : visit(b->pb_child[slot], b->pb_index)) {
                if (bit(k, b->pb_index) != v)
                    fault = "a leaf under the wrong child of its branch";
                below.push_back(k);
            }
            ++slot;
        }
        return below;
    }

    // Empty when the tree is sound and holds exactly `expected`, in order.
    std::string check(const patricia_root &root, const std::set<std::string> &expected)
    {
        if (root.pr_top == 0)
            return expected.empty() ? "" : "empty tree, non-empty set";
        visit(root.pr_top, -1);
        if (!fault.empty())
            return fault;
        if (leaves != std::vector<std::string>(expected.begin(), expected.end()))
            return "leaves differ from the set";
        return "";
    }
};

// --- order and refusals ---------------------------------------------------

TEST(Patricia, WalksWholeKeysInUnsignedByteOrder)
{
    // Prefixes before their extensions, NUL as the smallest byte, bytes of
    // 0x80 and above after ASCII.
    std::vector<std::string> sorted = {std::string(""), std::string("\0", 1), std::string("\0\0", 2),
                                       "A", "Z", "a", std::string("a\0", 2), std::string("a\0b", 3),
                                       "ab", "abc", "b", "\x7f", "\x80", "\xff", "\xff\xff"};
    patricia_root root = new_root();
    std::vector<NodePtr> nodes;
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string &k : shuffled) {
        nodes.push_back(make_node(k));
        ASSERT_EQ(patricia_add(&root, nodes.back().get()), 1) << k;
    }
    EXPECT_EQ(walk(root), sorted);
    EXPECT_EQ(Checker().check(root, std::set<std::string>(sorted.begin(), sorted.end())), "");

    for (const std::string &k : sorted) {
        patricia_node *n = patricia_get(&root, static_cast<uint16_t>(k.size()), k.data());
        ASSERT_NE(n, nullptr) << k;
        EXPECT_EQ(key_of(n), k);
    }
    struct Case {
        std::string probe, next, next_or_equal;
    };
    const Case cases[] = {
        {"", std::string("\0", 1), ""},
        {"a", std::string("a\0", 2), "a"},
        {"aa", "ab", "ab"},       // between members
        {"abcd", "b", "b"},       // an extension of a member
        {"B", "Z", "Z"},          // upper case between upper-case members
        {"\xff\xff", "<none>", "\xff\xff"},
        {"\xff\xff\x01", "<none>", "<none>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(next_of(root, c.probe, 0), c.next) << "after " << c.probe;
        EXPECT_EQ(next_of(root, c.probe, 1), c.next_or_equal) << "from " << c.probe;
    }
    // Emptying the tree releases its branches (the leak checker sees any left).
    for (NodePtr &n : nodes)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);
    EXPECT_EQ(root.pr_top, 0u);
}

TEST(Patricia, RefusesWhatItCannotHold)
{
    patricia_root root = new_root();
    NodePtr a = make_node("key"), twin = make_node("key"), other = make_node("other");
    EXPECT_EQ(patricia_add(&root, a.get()), 1);
    EXPECT_EQ(patricia_add(&root, twin.get()), 0) << "an equal key is refused";
    EXPECT_EQ(patricia_add(&root, a.get()), 0) << "a node already in the tree is refused";
    EXPECT_EQ(patricia_get(&root, 3, "key"), a.get());
    // Removal is by node, not by key: the refused twin is not in the tree.
    EXPECT_EQ(patricia_delete(&root, twin.get()), 0);
    EXPECT_EQ(patricia_delete(&root, other.get()), 0);
    EXPECT_EQ(patricia_delete(&root, a.get()), 1);
    EXPECT_EQ(patricia_delete(&root, a.get()), 0);
    EXPECT_EQ(root.pr_top, 0u);
    EXPECT_EQ(patricia_find_next(&root, nullptr), nullptr);
    EXPECT_EQ(patricia_get(&root, 3, "key"), nullptr);
    EXPECT_EQ(patricia_getnext(&root, 0, "", 1), nullptr);

    // A node at an address the root does not allow is refused.
    std::vector<unsigned char> block(sizeof(patricia_node) + 8);
    auto *odd = reinterpret_cast<patricia_node *>(block.data() + (reinterpret_cast<uintptr_t>(block.data()) % 4 == 2 ? 0 : 2));
    patricia_node_init_length(odd, 0);
    EXPECT_EQ(patricia_add(&root, odd), 0);
    EXPECT_EQ(root.pr_top, 0u);
}

TEST(Patricia, RootValues)
{
    patricia_root root;
    struct Case {
        unsigned key_bytes, align, flags;
        int result;
    };
    const Case cases[] = {{0, 4, 0, 0}, {0, 2, 0, 0}, {16, 8, 0, 0}, {0, 1, 0, -1},
                          {0, 3, 0, -1}, {0, 0, 0, -1}, {0, 4, 1, -1}, {70000, 4, 0, -1}};
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(patricia_root_init(&root, c.key_bytes, c.align, c.flags), c.result)
            << c.key_bytes << " " << c.align << " " << c.flags;
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(patricia_root_init(nullptr, 0, 4, 0), -1);

    // A tree of fixed-length keys takes only keys of that length.
    ASSERT_EQ(patricia_root_init(&root, 4, 4, 0), 0);
    NodePtr four = make_node("abcd"), three = make_node("abc");
    EXPECT_EQ(patricia_add(&root, three.get()), 0);
    EXPECT_EQ(patricia_add(&root, four.get()), 1);
    EXPECT_EQ(patricia_get(&root, 4, "abcd"), four.get());
    EXPECT_EQ(patricia_get(&root, 3, "abc"), nullptr);
    EXPECT_EQ(patricia_delete(&root, four.get()), 1);
}

// --- against std::set -----------------------------------------------------

// Keys that share prefixes heavily and hold any byte but NUL.
std::string random_key(std::mt19937 &rng, const std::vector<std::string> &stems)
{
    std::string k = stems[rng() % stems.size()];
    if (rng() % 4 == 0)
        k = k.substr(0, rng() % (k.size() + 1));
    size_t tail = rng() % 6;
    for (size_t i = 0; i < tail; ++i)
        k += static_cast<char>(rng() % 3 == 0 ? 1 + rng() % 255 : "ab\x01\xff"[rng() % 4]);
    return k;
}

TEST(Patricia, BehavesLikeAnOrderedSet)
{
    std::mt19937 rng(20240611);
    std::vector<std::string> stems = {""};
    for (int i = 0; i < 40; ++i)
        stems.push_back(random_key(rng, stems) + random_key(rng, stems));

    patricia_root root = new_root();
    std::set<std::string> model;
    std::map<std::string, NodePtr> owned;
    auto probe = [&](const std::string &k) {
        auto len = static_cast<uint16_t>(k.size());
        patricia_node *got = patricia_get(&root, len, k.data());
        ASSERT_EQ(got != nullptr, model.count(k) == 1) << "get";
        if (got) {
            ASSERT_EQ(got, owned[k].get());
        }
        auto up = model.upper_bound(k);
        ASSERT_EQ(next_of(root, k, 0), up == model.end() ? "<none>" : *up) << "getnext";
        auto lo = model.lower_bound(k);
        ASSERT_EQ(next_of(root, k, 1), lo == model.end() ? "<none>" : *lo) << "getnext or equal";
    };

    for (int round = 0; round < 3; ++round) {
        // Grow to some thousands of keys, probing members and non-members.
        for (int i = 0; i < 6000; ++i) {
            std::string k = random_key(rng, stems);
            NodePtr n = make_node(k);
            int added = patricia_add(&root, n.get());
            ASSERT_EQ(added, model.insert(k).second ? 1 : 0) << "add";
            if (added)
                owned[k] = std::move(n);
            ASSERT_NO_FATAL_FAILURE(probe(random_key(rng, stems)));
            if (i % 1000 == 0) {
                ASSERT_EQ(Checker().check(root, model), "");
            }
        }
        ASSERT_EQ(walk(root), std::vector<std::string>(model.begin(), model.end()));
        for (const std::string &k : model) {
            patricia_node *next = patricia_find_next(&root, owned[k].get());
            auto up = model.upper_bound(k);
            ASSERT_EQ(key_of(next), up == model.end() ? "<none>" : *up);
        }

        // Remove most keys in random order, then carry on growing.
        std::vector<std::string> order(model.begin(), model.end());
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(order.size() * 9 / 10);
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string &k = order[i];
            NodePtr stranger = make_node(k);
            ASSERT_EQ(patricia_delete(&root, stranger.get()), 0) << "an equal key in another node";
            ASSERT_EQ(patricia_delete(&root, owned[k].get()), 1);
            ASSERT_EQ(patricia_delete(&root, owned[k].get()), 0);
            model.erase(k);
            owned.erase(k);
            ASSERT_NO_FATAL_FAILURE(probe(k));
            ASSERT_NO_FATAL_FAILURE(probe(random_key(rng, stems)));
            if (i % 500 == 0) {
                ASSERT_EQ(Checker().check(root, model), "");
            }
        }
        ASSERT_EQ(Checker().check(root, model), "");
    }

    for (auto &[k, n] : owned)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);
    EXPECT_EQ(root.pr_top, 0u);
}

// A walk that goes on while the tree changes: every step must give the
// successor of the node it starts from, whether that node was the one
// returned last, another member, or one removed since.
TEST(Patricia, WalkStaysRightAcrossChanges)
{
    std::mt19937 rng(99);
    std::vector<std::string> stems = {"", "ge-0/0/", "xe-1/2/3:", "a"};
    patricia_root root = new_root();
    std::set<std::string> model;
    std::map<std::string, NodePtr> owned;
    std::vector<NodePtr> removed; // kept alive: the walk may start from them
    patricia_node *at = nullptr;
    for (int i = 0; i < 40000; ++i) {
        unsigned op = rng() % 8;
        if (op == 0) {
            std::string k = random_key(rng, stems);
            NodePtr n = make_node(k);
            if (patricia_add(&root, n.get()))
                model.insert(k), owned[k] = std::move(n);
        } else if (op == 1 && !model.empty()) {
            auto it = model.begin();
            std::advance(it, rng() % std::min<size_t>(model.size(), 50));
            ASSERT_EQ(patricia_delete(&root, owned[*it].get()), 1);
            removed.push_back(std::move(owned[*it]));
            owned.erase(*it);
            model.erase(it);
        } else if (op == 2 && !removed.empty()) {
            at = removed[rng() % removed.size()].get();
        } else if (op == 3 && !model.empty()) {
            at = owned[*model.begin()].get();
        } else {
            patricia_node *next = patricia_find_next(&root, at);
            auto want = at ? model.upper_bound(key_of(at)) : model.begin();
            ASSERT_EQ(key_of(next), want == model.end() ? "<none>" : *want) << "after " << key_of(at);
            at = next;
        }
    }
    for (auto &[k, n] : owned)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);
}

// A walk or a lookup on a tree built in random order lays its branches out
// in one block, each before its children's subtrees in key order, and a tree
// that changes afterwards stays sound and gives the block back once emptied.
TEST(Patricia, WalkLaysBranchesOutInKeyOrder)
{
    std::mt19937 rng(5);
    std::vector<std::string> stems = {"", "configuration/interfaces/", "ge-0/0/", "xe-1/2/3:"};
    patricia_root root = new_root();
    std::set<std::string> model;
    std::map<std::string, NodePtr> owned;
    auto grow = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::string k = random_key(rng, stems);
            NodePtr node = make_node(k);
            if (patricia_add(&root, node.get()))
                model.insert(k), owned[k] = std::move(node);
        }
    };
    // Every branch in the pool, met in increasing addresses in walk order.
    auto laid_out = [&]() {
        std::vector<uintptr_t> seen;
        std::vector<uintptr_t> todo = {root.pr_top};
        while (!todo.empty()) {
            uintptr_t l = todo.back();
            todo.pop_back();
            if (l & 1)
                continue;
            seen.push_back(l);
            auto *b = reinterpret_cast<patricia_branch *>(l);
            for (int i = __builtin_popcount(b->pb_bitmap); i-- > 0;)
                todo.push_back(b->pb_child[i]);
        }
        auto start = reinterpret_cast<uintptr_t>(root.pr_pool);
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] < start || seen[i] >= start + root.pr_pool_bytes || (i > 0 && seen[i] <= seen[i - 1]))
                return false;
        return !seen.empty();
    };

    grow(3000);
    ASSERT_GE(root.pr_branches, 64u);
    EXPECT_EQ(root.pr_pool, nullptr) << "no layout before a walk";
    ASSERT_EQ(walk(root), std::vector<std::string>(model.begin(), model.end()));
    EXPECT_TRUE(laid_out());
    EXPECT_EQ(root.pr_pool_live, root.pr_branch_bytes);

    // Pooled branches widen, narrow and go; the next walk lays out anew.
    for (int round = 0; round < 4; ++round) {
        grow(2000);
        std::vector<std::string> order(model.begin(), model.end());
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(order.size() / 2);
        for (const std::string &k : order) {
            ASSERT_EQ(patricia_delete(&root, owned[k].get()), 1);
            model.erase(k);
            owned.erase(k);
        }
        ASSERT_EQ(Checker().check(root, model), "");
        // Odd rounds: the first call after the changes is a lookup, of a
        // member or of the successor of a key that is none.
        if (round % 2 == 1) {
            const std::string &k = *std::next(model.begin(), static_cast<long>(model.size() / 2));
            if (round == 1) {
                EXPECT_EQ(patricia_get(&root, static_cast<uint16_t>(k.size()), k.data()), owned[k].get());
            } else {
                std::string before = k.substr(0, k.size() - 1);
                auto want = model.upper_bound(before);
                EXPECT_EQ(next_of(root, before, 0), want == model.end() ? "<none>" : *want);
            }
            EXPECT_TRUE(laid_out()) << "round " << round;
            ASSERT_EQ(Checker().check(root, model), "");
        }
        ASSERT_EQ(walk(root), std::vector<std::string>(model.begin(), model.end()));
        EXPECT_TRUE(laid_out()) << "round " << round;
    }
    for (auto &[k, n] : owned)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);
    EXPECT_EQ(root.pr_top, 0u);
    EXPECT_EQ(root.pr_pool, nullptr);
    EXPECT_EQ(root.pr_branches, 0u);
    EXPECT_EQ(root.pr_branch_bytes, 0u);
}

// A node whose path turns left more often than the cursor keeps subtrees:
// "aaa...a" is left of "a...ab" at each of its bytes, and the walk from it
// must still find every one of them.
TEST(Patricia, WalkFromADeepNode)
{
    patricia_root root = new_root();
    std::vector<NodePtr> nodes;
    std::vector<std::string> sorted;
    const size_t depth = 3 * PATRICIA_CURSOR_DEPTH;
    sorted.push_back(std::string(depth, 'a'));
    for (size_t i = depth; i-- > 0;)
        sorted.push_back(std::string(i, 'a') + "b");
    for (const std::string &k : sorted) {
        nodes.push_back(make_node(k));
        ASSERT_EQ(patricia_add(&root, nodes.back().get()), 1);
    }
    EXPECT_EQ(walk(root), sorted);
    EXPECT_EQ(key_of(patricia_find_next(&root, nodes[0].get())), sorted[1]);
    // Successor queries down the same deep paths, members and not.
    const std::string deepest(depth, 'a');
    EXPECT_EQ(next_of(root, deepest, 0), std::string(depth - 1, 'a') + "b");
    EXPECT_EQ(next_of(root, deepest + "a", 0), std::string(depth - 1, 'a') + "b");
    EXPECT_EQ(next_of(root, std::string(depth - 1, 'a'), 1), deepest);
    EXPECT_EQ(next_of(root, std::string(depth - 2, 'a') + "c", 0), std::string(depth - 3, 'a') + "b");
    EXPECT_EQ(next_of(root, std::string(depth - 2, 'a') + "b", 0), std::string(depth - 3, 'a') + "b");
    EXPECT_EQ(next_of(root, "b", 0), "<none>");
    for (NodePtr &n : nodes)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);

    // The other way round: "a...a" is the last key below each of its
    // branches, and its successor lies above all of them.
    nodes.clear();
    sorted.clear();
    for (size_t i = 0; i <= depth; ++i)
        sorted.push_back(std::string(i, 'a'));
    sorted.push_back("b");
    for (const std::string &k : sorted) {
        nodes.push_back(make_node(k));
        ASSERT_EQ(patricia_add(&root, nodes.back().get()), 1);
    }
    EXPECT_EQ(walk(root), sorted);
    EXPECT_EQ(key_of(patricia_find_next(&root, nodes[depth].get())), "b");
    for (NodePtr &n : nodes)
        ASSERT_EQ(patricia_delete(&root, n.get()), 1);
}

} // namespace
