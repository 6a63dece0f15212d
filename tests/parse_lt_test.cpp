// parse_lt_test.cpp - the login-times reading of parse_lt(): a table of texts
// an administrator might write, and random texts held against a reference
// written here, separately, from the rules of FreeBSD's reading.
#include "platform/login_cap.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Built on FreeBSD, these tests hold the system's parse_lt to the same rules,
// with FreeBSD's answer for a text that names no day.
#ifdef __FreeBSD__
constexpr bool kSystemsOwnParseLt = true;
#else
constexpr bool kSystemsOwnParseLt = false;
#endif

struct Lt {
    unsigned dow, start, end;
    bool operator==(const Lt &) const = default;
};

Lt parsed(const char *text)
{
    const login_time_t lt = parse_lt(text);
    return {lt.lt_dow, lt.lt_start, lt.lt_end};
}

std::ostream &operator<<(std::ostream &os, const Lt &lt)
{
    return os << "dow 0x" << std::hex << lt.dow << std::dec << " " << lt.start << "-" << lt.end;
}

std::string shown(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text)
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    return out + "\"";
}

TEST(ParseLt, TextsAnAdministratorMightWrite)
{
    const Lt none{0, 0, 0};
    struct Case {
        const char *text;
        Lt want;
    } cases[] = {
        // Every day.
        {"All", {LTM_ANY, 0, 1440}},
        {"Any", {LTM_ANY, 0, 1440}},
        {"SuMoTuWeThFrSa", {LTM_ANY, 0, 1440}},
        {"ANYmo", {LTM_ANY, 0, 1440}},
        // The week and the weekend, with and without a range.
        {"Wk", {LTM_WK, 0, 1440}},
        {"Wk0900-1800", {LTM_WK, 540, 1080}},
        {"wd", {LTM_WD, 0, 1440}},
        {"SuSa", {LTM_WD, 0, 1440}},
        {"WkWd", {LTM_ANY, 0, 1440}},
        {"MoWe", {LTM_MON | LTM_WED, 0, 1440}},
        {"ThFr0800-1730", {LTM_THU | LTM_FRI, 480, 1050}},
        // The first letters that are no code end the weekday part.
        {"Mo0800", {LTM_MON, 480, 1440}},
        {"Mo-Fr", {LTM_MON, 0, 0}},
        {"Monday", {LTM_MON, 0, 1440}},
        {"MoXx", {LTM_MON, 0, 1440}},
        {"MoXxTu", {LTM_MON, 0, 1440}},
        {"MoXx0800-1700", {LTM_MON, 0, 1440}}, // the range is not right after the codes
        {"Tu,Th", {LTM_TUE, 0, 1440}},
        {"Mo Tu", {LTM_MON, 0, 1440}},
        {"Tu ", {LTM_TUE, 0, 1440}},
        {"SaAl", {LTM_SAT, 0, 1440}},
        // Ranges are not checked, and a bare '-' ends at 0.
        {"Mo2500-2600", {LTM_MON, 1500, 1560}},
        {"Mo0860-0900", {LTM_MON, 540, 540}},
        {"We-", {LTM_WED, 0, 0}},
        {"Fr0800-", {LTM_FRI, 480, 0}},
        {"Fr-0600", {LTM_FRI, 0, 360}},
        {"Sa0800-1700x", {LTM_SAT, 480, 1020}},
        {"Sa0800--1700", {LTM_SAT, 480, 0}},
        {"Su99999", {LTM_SUN, static_cast<uint16_t>(99999 % 65536 / 100 * 60 + 99999 % 65536 % 100), 1440}},
        // No day by name.
        {"", none},
        {"Never", none},
        {"None", none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed(c.text), c.want) << shown(c.text);
    EXPECT_EQ(parsed(nullptr), none);

    // No code at all: FreeBSD's own parse_lt takes every day (and reads the
    // range as usual); ours, on purpose, admits no day.
    const Case no_code[] = {
        {"Al", {LTM_ANY, 0, 1440}},         {"Xx", {LTM_ANY, 0, 1440}},
        {" Mo", {LTM_ANY, 0, 1440}},        {"\tWk", {LTM_ANY, 0, 1440}},
        {"never", {LTM_ANY, 0, 1440}},      {"0800-1700", {LTM_ANY, 480, 1020}},
        {"-Mo", {LTM_ANY, 0, 0}},           {",Mo", {LTM_ANY, 0, 1440}},
        {"a", {LTM_ANY, 0, 1440}},          {"\xc3\xa9Mo", {LTM_ANY, 0, 1440}}, // no ASCII letter
    };
    for (const Case &c : no_code)
        EXPECT_EQ(parsed(c.text), kSystemsOwnParseLt ? c.want : none) << shown(c.text);
}

TEST(ParseLt, OnlyTheFirst63CharactersAreRead)
{
    // 31 codes fill 62 characters; a code that begins at the 63rd is cut.
    std::string sundays;
    for (int i = 0; i < 31; ++i)
        sundays += "Su";
    EXPECT_EQ(parsed((sundays + "Mo").c_str()), (Lt{LTM_SUN, 0, 1440}));
    EXPECT_EQ(parsed((sundays + "1-0800").c_str()), (Lt{LTM_SUN, 1, 1440}));
    EXPECT_EQ(parsed((sundays.substr(0, 60) + "Mo").c_str()), (Lt{LTM_SUN | LTM_MON, 0, 1440}));
    // "Never" and "None" only count as the whole text: longer, they are
    // letters that are no code.
    const Lt no_code = kSystemsOwnParseLt ? Lt{LTM_ANY, 0, 1440} : Lt{0, 0, 0};
    EXPECT_EQ(parsed("NeverMo"), no_code);
    EXPECT_EQ(parsed("Nonesuch0800"), no_code);
}

// The reading written out once more, independently: lower-case a copy of at
// most 63 characters, take codes while they match, then the numbers.
Lt reference(const std::string &full)
{
    const Lt none{0, 0, 0};
    if (full.empty() || full == "Never" || full == "None")
        return none;
    std::string s = full.substr(0, 63);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    static const std::vector<std::pair<std::string, unsigned>> codes = {
        {"su", 0x01}, {"mo", 0x02}, {"tu", 0x04}, {"we", 0x08}, {"th", 0x10},  {"fr", 0x20},
        {"sa", 0x40}, {"wk", 0x3e}, {"wd", 0x41}, {"any", 0x7f}, {"all", 0x7f},
    };
    size_t at = 0;
    unsigned dow = 0;
    bool any_code = false;
    while (at < s.size() && s[at] >= 'a' && s[at] <= 'z') {
        bool matched = false;
        for (const auto &[code, bits] : codes)
            if (s.compare(at, code.size(), code) == 0) {
                dow |= bits;
                at += code.size();
                matched = any_code = true;
                break;
            }
        if (!matched)
            break;
    }
    if (!any_code) {
        if (!kSystemsOwnParseLt)
            return none;
        dow = 0x7f;
    }
    auto number = [&]() {
        uint64_t v = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            v = (v * 10 + static_cast<unsigned>(s[at++] - '0')) % 65536;
        return static_cast<unsigned>((v / 100 * 60 + v % 100) % 65536);
    };
    Lt lt{dow, number(), 1440};
    if (at < s.size() && s[at] == '-') {
        ++at;
        lt.end = number();
    }
    return lt;
}

// Random texts made of codes in any case, parts of codes, other letters,
// digits, '-', separators, blanks and bytes outside ASCII.  A quarter begin
// with a long run of codes alone, so that the cut at 63 characters falls
// within the codes or the range.
std::string random_text(std::mt19937 &rng)
{
    static const std::vector<std::string> pieces = {
        "Su", "mo", "TU", "wE", "th", "Fr", "sa", "Wk", "WD", "Any", "ALL", "aLl", // codes first
        "Al", "An", "a", "s", "w", "x", "Monday", "Never", "None", "never", "-", "--", ",", " ", "\t",
        "0", "8", "0800", "1700", "2400", "99999", "0860", "\xc3\xa9", "\xff", ":", "Z",
    };
    constexpr size_t kCodes = 12;
    std::uniform_int_distribution<size_t> count(0, 24), run(20, 30), pick(0, pieces.size() - 1),
        code(0, kCodes - 1), coin(0, 3);
    std::string text;
    if (coin(rng) == 0)
        for (size_t n = run(rng); n > 0; --n)
            text += pieces[code(rng)];
    for (size_t n = count(rng); n > 0; --n)
        text += pieces[pick(rng)];
    return text;
}

TEST(ParseLt, RandomTextsAgreeWithTheReference)
{
    std::mt19937 rng(20240107);
    int with_days = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::string text = random_text(rng);
        const Lt want = reference(text);
        ASSERT_EQ(parsed(text.c_str()), want) << shown(text);
        with_days += want.dow != 0;
    }
    // The generator must reach both kinds of result, or the comparison says little.
    EXPECT_GT(with_days, 20000);
    EXPECT_LT(with_days, 180000);
}

} // namespace
