// string_util_test.cpp - argument vectors (tokens, reserved slots, growth)
// and unquoting.
#include "orvex-ui-util.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frees the pointer array alone. The tokens in it point into the caller's text, so that text has
// to outlive the vector.
struct FreeVector {
    void operator()(char **v) const { std::free(v); }
};

struct Split {
    std::unique_ptr<char *, FreeVector> vec;
    // No split gives -1, so a count that was never written fails the comparison.
    int count = -1;
    std::vector<std::string> items; // up to the null pointer
};

// Cuts `text` in place, so it must be writable. The items are copied up to the first null pointer,
// reserved slots included; a null vector leaves them empty.
Split split(char *text, const char *delims, int reserved)
{
    Split s;
    s.vec.reset(s2avb(text, delims, reserved, &s.count));
    if (s.vec)
        for (char **p = s.vec.get(); *p; ++p)
            s.items.emplace_back(*p);
    return s;
}

TEST(ArgVector, Splits)
{
    struct Case {
        const char *text, *delims;
        std::vector<std::string> tokens;
    };
    // A run of delimiters separates like a single one, and those at either end add no empty
    // tokens. Blanks alone still give a vector, with no tokens in it; an empty delimiter set
    // leaves the text whole.
    const Case cases[] = {
        {"one two three", " ", {"one", "two", "three"}},
        {"   one   two  ", " ", {"one", "two"}},
        {"    ", " ", {}},
        {"a,b;c ,;d", ",; ", {"a", "b", "c", "d"}},
        {"word", " ", {"word"}},
        {"a b", "", {"a b"}},
    };
    for (const Case &c : cases) {
        // A fresh writable copy, since the split writes into its text and a literal must not be
        // changed.
        std::string text = c.text;
        Split s = split(text.data(), c.delims, 0);
        ASSERT_TRUE(s.vec) << c.text;
        EXPECT_EQ(s.items, c.tokens) << c.text;
        EXPECT_EQ(s.count, static_cast<int>(c.tokens.size())) << c.text;
        EXPECT_EQ(s.vec.get()[s.count], nullptr);
        // The tokens are the caller's text, cut in place.
        if (!c.tokens.empty()) {
            EXPECT_GE(s.vec.get()[0], text.data());
            EXPECT_LT(s.vec.get()[0], text.data() + text.size());
        }
    }

    // No count pointer: the vector all the same.
    char text[] = "x y";
    std::unique_ptr<char *, FreeVector> v(s2av(text, " ", nullptr));
    ASSERT_TRUE(v);
    EXPECT_STREQ(v.get()[1], "y");
}

TEST(ArgVector, NullOrEmptyTextGivesNothing)
{
    char empty[] = "";
    // The cast gives both elements the type char *; with a bare nullptr the list's type could not
    // be deduced.
    for (char *text : {static_cast<char *>(nullptr), empty}) {
        int count = 7;
        EXPECT_EQ(s2av(text, " ", &count), nullptr);
        EXPECT_EQ(count, 0);
        // Set to 7 again so that the second call has to write the 0 itself. The three reserved
        // slots are not counted when no vector is made.
        count = 7;
        EXPECT_EQ(s2avb(text, " ", 3, &count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(ArgVector, ReservedSlotsHoldTheText)
{
    char text[] = "left right";
    Split s = split(text, " ", 2);
    ASSERT_TRUE(s.vec);
    char **v = s.vec.get();
    // The count takes in the reserved slots: 2 + 2 tokens = 4, so the tokens start at index 2 and
    // the null pointer is at 4.
    EXPECT_EQ(s.count, 4);
    // Compares addresses, not characters: the slot points at the start of the text, which by now
    // reads "left".
    EXPECT_EQ(v[0], text);
    EXPECT_EQ(v[1], text);
    EXPECT_STREQ(v[2], "left");
    EXPECT_STREQ(v[3], "right");
    EXPECT_EQ(v[4], nullptr);

    char blanks[] = "  ";
    Split none = split(blanks, " ", 3);
    ASSERT_TRUE(none.vec);
    EXPECT_EQ(none.count, 3);
    EXPECT_EQ(none.vec.get()[3], nullptr);

    char negative[] = "a";
    // A negative reserved count acts as 0, so the only token is at index 0.
    Split neg = split(negative, " ", -5);
    EXPECT_EQ(neg.count, 1);
    EXPECT_EQ(neg.items, std::vector<std::string>{"a"});
}

// The vector grows ten slots at a time, always with room for the null
// pointer; large reserved counts get the room they need.
TEST(ArgVector, GrowsTenSlotsAtATime)
{
    struct Case {
        int reserved, tokens;
        size_t slots;
    };
    // The slots are (reserved + tokens) / 10 + 1 steps of ten. 0 + 9 pointers and the null fill
    // 10; 0 + 10 need an eleventh place and so get 20; 12 + 15 = 27 get 30.
    const Case cases[] = {{0, 9, 10}, {0, 10, 20}, {0, 19, 20}, {0, 20, 30}, {0, 25, 30},
                          {8, 1, 10}, {8, 2, 20}, {9, 0, 10}, {9, 1, 20}, {10, 0, 20},
                          {12, 15, 30}, {45, 3, 50}};
    for (const Case &c : cases) {
        std::string text;
        for (int i = 0; i < c.tokens; ++i)
            text += "t" + std::to_string(i) + " ";
        // Keeps the text from being empty in the cases without tokens, where s2avb() would return
        // null instead of a vector.
        text += " ";
        Split s = split(text.data(), " ", c.reserved);
        ASSERT_TRUE(s.vec) << c.reserved << "+" << c.tokens;
        char **v = s.vec.get();
        EXPECT_EQ(s.count, c.reserved + c.tokens);
        for (int i = 0; i < c.reserved; ++i)
            EXPECT_EQ(v[i], text.data());
        if (c.tokens > 0) {
            EXPECT_STREQ(v[c.reserved + c.tokens - 1], ("t" + std::to_string(c.tokens - 1)).c_str());
        }
        EXPECT_EQ(v[s.count], nullptr);
        // The block has room for the expected slots, and less than one
        // step more (the allocator rounds up by a few bytes).
        size_t usable = malloc_usable_size(v);
        // With 8-byte pointers, a 10-slot case must have at least 80 usable bytes and fewer than
        // 160.
        EXPECT_GE(usable, c.slots * sizeof(char *)) << c.reserved << "+" << c.tokens;
        EXPECT_LT(usable, (c.slots + 10) * sizeof(char *)) << c.reserved << "+" << c.tokens;
    }
}

// The splitting keeps its own scanning position: a caller's strtok() scan
// goes on where it was.
TEST(ArgVector, LeavesTheCallersStrtokAlone)
{
    char outer[] = "first second third";
    ASSERT_STREQ(std::strtok(outer, " "), "first");
    // Split between two steps of the outer scan: had it used strtok() itself, the next
    // strtok(nullptr) would go on in `inner`.
    char inner[] = "x y z";
    std::unique_ptr<char *, FreeVector> v(s2av(inner, " ", nullptr));
    ASSERT_TRUE(v);
    EXPECT_STREQ(std::strtok(nullptr, " "), "second");
    EXPECT_STREQ(std::strtok(nullptr, " "), "third");
}

TEST(Unquote, RemovesOneOuterPair)
{
    struct Case {
        const char *in, *out;
    };
    // Quotes go only when there is one at each end, so a lone quote stays. One pair is removed per
    // call, single quotes do not count, and a backslash before the last quote does not protect it.
    const Case cases[] = {
        {"\"\"", ""},           {"\"", "\""},         {"\"abc", "\"abc"},   {"abc\"", "abc\""},
        {"abc", "abc"},         {"", ""},             {"\"a\"b\"", "a\"b"}, {"\"\"x\"\"", "\"x\""},
        {"'single'", "'single'"}, {"\"a\\\"", "a\\"},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        char *p = text.data();
        // The same pointer comes back, so the text is shortened in place even when its first
        // character goes.
        EXPECT_EQ(orvex_unquote_string(p), p);
        EXPECT_STREQ(p, c.out) << c.in;
    }
    EXPECT_EQ(orvex_unquote_string(nullptr), nullptr);
}

} // namespace
