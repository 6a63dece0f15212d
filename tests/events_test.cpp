// events_test.cpp - the exported tag-list table and the version record.
#include "orvex-ui-util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <cctype>
#include <string>
#include <vector>

namespace {

// Follows the pointers up to the null that ends each tag list, so lists can be compared by their
// text and a list holding just the terminator gives an empty vector.
std::vector<std::string> list(const char *const *l)
{
    std::vector<std::string> out;
    for (; *l; ++l)
        out.push_back(*l);
    return out;
}

// Copies one fixed-width text field out of the version record. The last byte must be NUL, so a
// field of width 32 holds at most 31 characters; the EXPECT does not stop the test, and strnlen
// keeps the copy inside the field even when that check fails.
std::string field(size_t offset, size_t width)
{
    const auto *p = reinterpret_cast<const char *>(orvex_eba83027_liborvex_ui_util_sw_version) + offset;
    EXPECT_EQ(p[width - 1], '\0') << "field at " << offset << " is not terminated";
    return std::string(p, strnlen(p, width));
}

} // namespace

TEST(TagTable, ListsInSlotOrder)
{
    using L = std::vector<std::string>;
    const std::vector<L> expected = {
        {},
        {"FLAG_128"},
        {"FLAG_128", "username"},
        {"FLAG_128", "username"},
        {"FLAG_128", "username"},
        {"FLAG_384", "username"},
        {"permission-name"},
        {"function-name", "permission-type", "permission-bits"},
        {},
    };
    for (size_t slot = 0; slot < expected.size(); ++slot)
        EXPECT_EQ(list(errmsg_orvex_ui_util_tags[slot]), expected[slot]) << "slot " << slot;

    // The table refers to the exported lists themselves.
    EXPECT_EQ(errmsg_orvex_ui_util_tags[0], errmsg_orvex_ui_util_tags_0);
    EXPECT_EQ(errmsg_orvex_ui_util_tags[2], errmsg_orvex_ui_util_tags_2);
    EXPECT_EQ(errmsg_orvex_ui_util_tags[7], errmsg_orvex_ui_util_tags_7);
    EXPECT_EQ(errmsg_orvex_ui_util_tags[8], errmsg_orvex_ui_util_tags_8);
}

TEST(TagTable, SharedTextsAreShared)
{
    // EXPECT_EQ on two char pointers compares addresses, not text, so equal strings stored twice
    // would fail here.
    EXPECT_EQ(errmsg_orvex_ui_util_tags_1[0], errmsg_orvex_ui_util_tags_2[0]);
    EXPECT_EQ(errmsg_orvex_ui_util_tags_2[0], errmsg_orvex_ui_util_tags_3[0]);
    EXPECT_EQ(errmsg_orvex_ui_util_tags_3[0], errmsg_orvex_ui_util_tags_4[0]);
    EXPECT_EQ(errmsg_orvex_ui_util_tags_2[1], errmsg_orvex_ui_util_tags_3[1]);
    EXPECT_EQ(errmsg_orvex_ui_util_tags_4[1], errmsg_orvex_ui_util_tags_5[1]);
}

TEST(VersionRecord, Layout)
{
    const unsigned char *r = orvex_eba83027_liborvex_ui_util_sw_version;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r), 5), "@VYKR");
    EXPECT_EQ(r[5], 0x17);
    EXPECT_EQ(r[6], 0x00);
    EXPECT_EQ(r[7], 0x04);
    EXPECT_EQ(r[8] | r[9], 0);

    // The fields lie back to back, each offset being the previous offset plus its width: 10 + 128
    // = 138, 138 + 32 = 170, and so on up to 1794. Changing one width moves every later field.
    const std::string release = field(10, 128), kind = field(138, 32), account = field(170, 16),
                      date = field(186, 32), host = field(1506, 32), dir = field(1538, 256);
    EXPECT_FALSE(release.empty());
    EXPECT_EQ(kind, "Development Image");
    EXPECT_FALSE(account.empty());
    const std::string shape = "dddd-dd-dd dd:dd:dd UTC";
    // Fatal on a mismatch, because the loop below indexes date by the positions of shape.
    ASSERT_EQ(date.size(), shape.size()) << date;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_EQ(shape[i] == 'd' ? 'd' : date[i], shape[i] == 'd' && std::isdigit(static_cast<unsigned char>(date[i])) ? 'd' : shape[i]) << date;
    EXPECT_EQ(field(218, 260), "@(#)LIBORVEX-UI-UTIL release " + release + " built by " + account + " on " + date);
    const std::string banner = field(478, 512);
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(banner.rfind("LIBORVEX-UI-UTIL release " + release + "\nBuilt by " + account + " on " + date + "\n", 0), 0u);
    // The prefix above accounts for two of the four newlines; as the last character is also a
    // newline, the banner is four complete lines.
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 4);
    EXPECT_EQ(banner.back(), '\n');
    EXPECT_EQ(field(990, 516), "@(#)" + host + ":" + dir);
    EXPECT_FALSE(host.empty());
    EXPECT_FALSE(dir.empty());
    EXPECT_EQ(field(1794, 66), "LIBORVEX-UI-UTIL");

    for (unsigned char b : sw_version)
        ASSERT_EQ(b, 0);
}
