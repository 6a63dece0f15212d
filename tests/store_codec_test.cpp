// store_codec_test.cpp - the store key of a user name and its decoding.
#include "orvex-ui-util.h"
#include "store_lines.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>

using orvex::test::key;

namespace {

std::string decode(const std::string &encoded)
{
    char buf[LOGIN_LOCK_USER_MAX];
    login_lock_get_user(buf, encoded.c_str());
    return buf;
}

} // namespace

TEST(UserKey, Encoding)
{
    EXPECT_EQ(key("root"), "114 111 111 116 ");
    EXPECT_EQ(key("\xC3\xA9"), "-61 -87 ");
    EXPECT_EQ(key(""), "");
    EXPECT_EQ(key("\x01\x7f\x80\xff"), "1 127 -128 -1 ");
}

TEST(UserKey, OnlyTheFirst127BytesCount)
{
    const std::string a = std::string(127, 'a') + std::string(73, 'x');
    const std::string b = std::string(127, 'a') + "different tail";
    EXPECT_EQ(key(a), key(std::string(127, 'a')));
    EXPECT_EQ(key(a), key(b));
    EXPECT_NE(key(std::string(126, 'a')), key(std::string(127, 'a')));
    EXPECT_EQ(decode(key(a)), std::string(127, 'a'));

    // The longest key: 127 bytes of five characters each, 635 in all.
    const std::string widest(200, '\x80');
    EXPECT_EQ(key(widest).size(), 635u);
}

TEST(UserKey, DecodingRoundTrips)
{
    for (const std::string name : {"root", "a", "operator-7", "\xC3\xA9t\xC3\xA9", "x y"})
        EXPECT_EQ(decode(key(name)), name) << name;
}

TEST(UserKey, DecodingTokens)
{
    struct Case {
        const char *encoded, *name;
    } cases[] = {
        {"97  98", "ab"},        // a run of blanks is one separator
        {" 97 98 ", "ab"},       // leading and trailing blanks yield nothing
        {"97\t98", "a"},         // a tab does not separate
        {"0 98", "b"},           // 0 adds no byte
        {"256 97", "a"},         // neither does 256
        {"abc 97", "a"},         // nor a token of letters
        {"353", "a"},            // 353 modulo 256
        {"97xyz 98", "ab"},      // reading stops at the first non-digit
        {"-61 -87", "\xC3\xA9"}, // signed bytes
        {"+97", "a"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.encoded), c.name) << '"' << c.encoded << '"';
}

TEST(UserKey, DecodingReadsAt511Characters)
{
    // 150 tokens "97 " make 450 characters; then "98 " up to 600.
    std::string encoded;
    for (int i = 0; i < 150; ++i)
        encoded += "97 ";
    while (encoded.size() < 600)
        encoded += "98 ";
    encoded.resize(600);
    const std::string head = encoded.substr(0, 511);
    EXPECT_EQ(decode(encoded), decode(head));
    // Character 511 ends a token "98" cut to "9", so the last byte is 9.
    EXPECT_EQ(decode(encoded).back(), '\x09');
    EXPECT_LE(decode(std::string(600, '1')).size(), 256u);
}

TEST(LockRecord, Layout)
{
    login_lock_record r;
    EXPECT_EQ(sizeof r.ll_user, 65u);
    EXPECT_EQ(sizeof r.ll_lock_time, 4u);
    EXPECT_EQ(sizeof r.ll_unlock_time, 4u);
    EXPECT_EQ(offsetof(login_lock_record, ll_user), 0u);
}
