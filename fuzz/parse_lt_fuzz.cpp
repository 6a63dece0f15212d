// parse_lt_fuzz.cpp - the login-times syntax of "days.allow".
//
// Any text gives either the all-zero result or a non-empty weekday set with
// a range within the day.  Weekday codes are case-insensitive and blanks
// around the text do not count, so changing the case of every letter, or
// padding the text with blanks, must not change the result.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text(input.c_str());
    const login_time_t lt = parse_lt(text.c_str());

    FUZZ_CHECK((lt.lt_dow & ~LTM_ANY) == 0, "weekday bits beyond Saturday", text, "", show(lt));
    if (lt.lt_dow == LTM_NONE)
        FUZZ_CHECK(lt.lt_start == 0 && lt.lt_end == 0, "a refused text keeps a range", text, "0 0-0", show(lt));
    FUZZ_CHECK(lt.lt_start <= 1440 && lt.lt_end <= 1440, "a range beyond the day", text, "", show(lt));

    std::string upper = text, lower = text;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(same(parse_lt(upper.c_str()), lt), "upper case changes the result", text, show(lt),
               show(parse_lt(upper.c_str())));
    FUZZ_CHECK(same(parse_lt(lower.c_str()), lt), "lower case changes the result", text, show(lt),
               show(parse_lt(lower.c_str())));
    const std::string padded = " \t" + text + " \n";
    FUZZ_CHECK(same(parse_lt(padded.c_str()), lt), "surrounding blanks change the result", text, show(lt),
               show(parse_lt(padded.c_str())));
    return 0;
}
