// str_tree_test.cpp - the string tree: members, order, successors, removal,
// and the limit on a member's length.
#include "orvex-ui-util.h"
#include "platform/patricia.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FreeChars {
    void operator()(char *p) const { std::free(p); }
};

class StrTree : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(str_tree_init(&root), 0); }
    void TearDown() override { str_tree_delete_all(&root); }

    void add(std::initializer_list<const char *> strs)
    {
        for (const char *s : strs)
            ASSERT_EQ(str_tree_add(&root, s), 1) << s;
    }
    std::vector<std::string> members()
    {
        std::vector<const char *> array(1000, nullptr);
        int n = str_tree_add_array(&root, array.data());
        return std::vector<std::string>(array.begin(), array.begin() + n);
    }
    // str_tree_find_next as a std::string ("<none>" for null).
    std::string next(const std::string &s)
    {
        std::unique_ptr<char, FreeChars> copy(str_tree_find_next(&root, s.c_str()));
        return copy ? copy.get() : "<none>";
    }

    patricia_root root;
};

TEST_F(StrTree, KeepsByteOrder)
{
    add({"b", "abc", "", "B", "ab", "a", "Zz", "a b", "ab", "\x80"});
    // The empty string first, a string before its extensions, upper case
    // before lower case, bytes of 0x80 and above last; "ab" only once.
    EXPECT_EQ(members(), (std::vector<std::string>{"", "B", "Zz", "a", "a b", "ab", "abc", "b", "\x80"}));
    for (const char *s : {"", "a", "ab", "Zz"})
        EXPECT_EQ(str_tree_find(&root, s), 1) << s;
    for (const char *s : {"A", "b ", "abcd", "zz", "a\x01"})
        EXPECT_EQ(str_tree_find(&root, s), 0) << s;

    struct Case {
        const char *given, *next;
    };
    const Case cases[] = {
        {"", "B"},        {"A", "B"},  {"Zz", "a"},    {"a", "a b"},   {"aa", "ab"},
        {"abcd", "b"},    {"ab ", "abc"}, {"b", "\x80"}, {"\x80", "<none>"}, {"\xff", "<none>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(next(c.given), c.next) << "after '" << c.given << "'";
}

TEST_F(StrTree, DeletesOneOrAll)
{
    add({"x", "y", "z"});
    const char *held[3];
    ASSERT_EQ(str_tree_add_array(&root, held), 3);
    std::unique_ptr<char, FreeChars> copy(str_tree_find_next(&root, "x"));

    EXPECT_EQ(str_tree_delete(&root, "q"), 0);
    EXPECT_EQ(str_tree_delete(&root, "X"), 0);
    EXPECT_EQ(members(), (std::vector<std::string>{"x", "y", "z"})) << "a failed delete changes nothing";
    EXPECT_EQ(str_tree_delete(&root, "y"), 1);
    EXPECT_EQ(str_tree_delete(&root, "y"), 0);
    EXPECT_EQ(str_tree_find(&root, "y"), 0);
    EXPECT_EQ(next("x"), "z");

    EXPECT_EQ(str_tree_delete_all(&root), 0);
    EXPECT_EQ(members(), std::vector<std::string>{});
    for (const char *s : {"x", "z", ""})
        EXPECT_EQ(str_tree_find(&root, s), 0) << s;
    EXPECT_EQ(next(""), "<none>");
    EXPECT_STREQ(copy.get(), "y") << "copies stay the caller's";

    // An emptied tree takes members again; deleting all of nothing is fine.
    EXPECT_EQ(str_tree_delete_all(&root), 0);
    add({"again"});
    EXPECT_EQ(members(), std::vector<std::string>{"again"});
}

TEST_F(StrTree, AddArrayOnEmptyTreeWritesNothing)
{
    const char *sentinel = "untouched";
    const char *array[2] = {sentinel, sentinel};
    EXPECT_EQ(str_tree_add_array(&root, array), 0);
    EXPECT_EQ(array[0], sentinel);
}

TEST_F(StrTree, LongestMember)
{
    std::string longest(65534, 'a'), too_long(65535, 'a'), far_too_long(65537, 'a');
    EXPECT_EQ(str_tree_add(&root, longest.c_str()), 1);
    EXPECT_EQ(str_tree_find(&root, longest.c_str()), 1);
    // A longer string is refused, not stored under a wrapped length (65,537
    // characters and the terminator would wrap to the 2-byte key "aa").
    add({"a", "aa", "b"});
    EXPECT_EQ(str_tree_add(&root, too_long.c_str()), 0);
    EXPECT_EQ(str_tree_add(&root, far_too_long.c_str()), 0);
    EXPECT_EQ(members().size(), 4u);
    for (const std::string *s : {&too_long, &far_too_long}) {
        EXPECT_EQ(str_tree_find(&root, s->c_str()), 0);
        EXPECT_EQ(str_tree_delete(&root, s->c_str()), 0);
        // Its successor is the first member after the whole string, not the
        // one after a wrapped key ("aa").
        EXPECT_EQ(next(*s), "b");
    }
    EXPECT_EQ(next(longest), "b");
    EXPECT_EQ(str_tree_delete(&root, longest.c_str()), 1);
}

} // namespace
