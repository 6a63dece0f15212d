// ui_macro_test.cpp - time-macro expansion, and the bounded formatter that
// it relies on to tell a cut output from a whole one.
#include "orvex-ui-util.h"
#include "platform/snprintf_safe.h"

#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The return code of one ui_expand_macro call, with the text it left up to the first terminator.
struct Expansion {
    int result;
    std::string text;
};

// Gives ui_expand_macro exactly `size` bytes and checks the guard byte after them, so every test
// that goes through here also tests the bounds. EXPECT does not stop the test, so the result is
// returned even after a failed check.
Expansion expand(const char *tmpl, size_t size)
{
    std::vector<char> buf(size + 1, '#'); // one guard byte past the end
    int rc = ui_expand_macro(tmpl, buf.data(), size);
    EXPECT_EQ(buf[size], '#') << "written past the buffer for '" << tmpl << "'";
    // strnlen keeps the read inside the buffer when the terminator is missing; the text is then
    // `size` long and the check below fails. With size 0 there is nothing to read.
    std::string text = size ? std::string(buf.data(), strnlen(buf.data(), size)) : "";
    if (size) {
        EXPECT_LT(text.size(), size) << "no terminator for '" << tmpl << "'";
    }
    return {rc, text};
}

std::string mixed_case(const std::string &s)
{
    std::string out = s;
    // Raises every second character from the first on: "day_full" becomes "DaY_FuLl". The cast is
    // needed because toupper is undefined for negative char values.
    for (size_t i = 0; i < out.size(); i += 2)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

TEST(Macro, EveryNameInAnyCase)
{
    struct Row {
        const char *name, *conversion;
    };
    const Row rows[] = {
        {"day_full", "%A"},   {"day_abbr", "%a"}, {"month_full", "%B"}, {"month_abbr", "%b"},
        {"date", "%D"},       {"day", "%d"},      {"hour_24", "%H"},    {"hour_12", "%h"},
        {"minute", "%M"},     {"month", "%m"},    {"am_pm", "%p"},      {"second", "%S"},
        {"time", "%T"},       {"year", "%Y"},     {"year_abbr", "%y"},  {"ifalias", "%I"},
        {"generation number", "%N"},
    };
    for (const Row &r : rows) {
        std::string lower = r.name, upper = r.name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string &name : {lower, upper, mixed_case(lower)}) {
            // The angle brackets show that the text on both sides of a macro survives.
            std::string tmpl = "<{" + name + "}>";
            Expansion e = expand(tmpl.c_str(), 64);
            EXPECT_EQ(e.result, 0) << tmpl;
            EXPECT_EQ(e.text, std::string("<") + r.conversion + ">") << tmpl;
        }
    }
}

TEST(Macro, CopiesWhatIsNoMacro)
{
    struct Case {
        const char *tmpl, *out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"100% {day}%", "100% %d%"},
        {"{weekday}", "{weekday}"},
        {"{day", "{day"},                        // no closing brace before the end
        {"{day }", "{day }"},
        {"{{day}", "{%d"},                       // two opening braces
        {"{x{hour_24}}", "{x%H}"},
        {"}{year}}", "}%Y}"},                    // stray closing braces
        {"{generation_number}", "{generation_number}"},
        {"{generation number}{ifalias}", "%N%I"},
        {"{day_full}{day}{day_abbr}", "%A%d%a"},
        {"{", "{"},
    };
    for (const Case &c : cases) {
        Expansion e = expand(c.tmpl, 64);
        EXPECT_EQ(e.result, 0) << c.tmpl;
        EXPECT_EQ(e.text, c.out) << c.tmpl;
    }
}

TEST(Macro, BoundedBySize)
{
    // "at {hour_24}h" expands to "at %Hh": 6 characters.
    struct Case {
        size_t size;
        int result;
        const char *text;
    };
    // Seven bytes are the least that hold the six characters and the terminator. Anything smaller
    // returns -1 but keeps the first size - 1 characters: size 5 leaves "at %", cut between the
    // two characters of the conversion.
    const Case cases[] = {
        {0, -1, ""},  {1, -1, ""},   {3, -1, "at"},   {4, -1, "at "}, // a conversion cut in two
        {5, -1, "at %"}, {6, -1, "at %H"}, {7, 0, "at %Hh"}, {100, 0, "at %Hh"},
    };
    for (const Case &c : cases) {
        Expansion e = expand("at {hour_24}h", c.size);
        EXPECT_EQ(e.result, c.result) << c.size;
        EXPECT_EQ(e.text, c.text) << c.size;
    }
    // An empty template leaves an empty text.
    char buf[4] = "xyz";
    // The buffer starts as "xyz", so it reads as empty only if a terminator was really written.
    EXPECT_EQ(ui_expand_macro("", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(SnprintfSafe, CountsWholePiecesAndCutOnes)
{
    struct Case {
        size_t space;
        const char *value;
        size_t count;
        const char *stored;
    };
    // A count below the space means the whole text fitted; a count equal to the space means it was
    // cut. "abc" gives 3 in both 4 and 3 bytes, but only the first is whole.
    const Case cases[] = {
        {8, "abc", 3, "abc"},  {4, "abc", 3, "abc"},   // fits with its terminator
        {3, "abc", 3, "ab"},   {2, "abc", 2, "a"},     // cut: the whole space
        {1, "abc", 1, ""},     {5, "", 0, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(snprintf_safe(buf, c.space, "%s", c.value), c.count) << c.space << " " << c.value;
        EXPECT_STREQ(buf, c.stored);
        EXPECT_EQ(buf[c.space], '#');
    }
    char untouched = '#';
    // With no space not even a terminator may be stored, and the count 0 again equals the space.
    EXPECT_EQ(snprintf_safe(&untouched, 0, "%c", 'x'), 0u);
    EXPECT_EQ(untouched, '#');
}

} // namespace
