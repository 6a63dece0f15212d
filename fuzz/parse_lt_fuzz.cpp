// parse_lt_fuzz.cpp - the login-times syntax of "days.allow".
//
// Any text gives either the all-zero result or a non-empty weekday set.
// Weekday codes are case-insensitive; only the letters at the start of the
// text choose the set, so nothing after them changes it; a text that does
// not start with a letter names no day; and only the first 63 characters
// are read.  A blank, a comma or a tab after the text changes nothing at all.
#include "fuzz_store.h"
#include "platform/login_cap.h"

#include <cctype>
#include <string>

using namespace orvex::fuzz;

namespace {

std::string show(login_time_t lt)
{
    return std::to_string(lt.lt_dow) + " " + std::to_string(lt.lt_start) + "-" + std::to_string(lt.lt_end);
}

bool same(login_time_t a, login_time_t b)
{
    return a.lt_dow == b.lt_dow && a.lt_start == b.lt_start && a.lt_end == b.lt_end;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text(input.c_str());
    const login_time_t lt = parse_lt(text.c_str());

    FUZZ_CHECK((lt.lt_dow & ~LTM_ANY) == 0, "weekday bits beyond Saturday", text, "", show(lt));
    if (lt.lt_dow == LTM_NONE)
        FUZZ_CHECK(lt.lt_start == 0 && lt.lt_end == 0, "a refused text keeps a range", text, "0 0-0", show(lt));
    if (text.empty() || !ascii_letter(text.front()))
        FUZZ_CHECK(lt.lt_dow == LTM_NONE, "a text not starting with a letter names days", text, "0", show(lt));

    std::string upper = text, lower = text;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(same(parse_lt(upper.c_str()), lt), "upper case changes the result", text, show(lt),
               show(parse_lt(upper.c_str())));
    FUZZ_CHECK(same(parse_lt(lower.c_str()), lt), "lower case changes the result", text, show(lt),
               show(parse_lt(lower.c_str())));

    size_t letters = 0;
    while (letters < text.size() && letters < 63 && ascii_letter(text[letters]))
        ++letters;
    const login_time_t days_only = parse_lt(text.substr(0, letters).c_str());
    FUZZ_CHECK(days_only.lt_dow == lt.lt_dow, "what follows the letters changes the weekday set", text,
               show(days_only), show(lt));

    for (const char *tail : {" ", ",", "\t"}) {
        const std::string longer = text + tail;
        FUZZ_CHECK(same(parse_lt(longer.c_str()), lt), "a separator after the text changes the result", text,
                   show(lt), show(parse_lt(longer.c_str())));
    }
    if (text.size() >= 63) {
        const std::string longer = text.substr(0, 63) + "Mo0800-1700";
        FUZZ_CHECK(same(parse_lt(longer.c_str()), lt), "characters after the 63rd change the result", text,
                   show(lt), show(parse_lt(longer.c_str())));
    }
    return 0;
}
