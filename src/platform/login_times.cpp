// login_times.cpp - parse_lt(): a login-times text read as FreeBSD reads it.
//
// The text, lower-cased and cut to its first 63 characters, is weekday codes
// followed by an optional time range.  The reading never fails: letters that
// are no code end the weekday part, and whatever follows them does not
// change the weekday set.  The one departure from FreeBSD is the text that
// names no day at all, which gives the empty set here (see login_cap.h).
#include "platform/login_cap.h"

#include <cstddef>
#include <string_view>

namespace {

// The longest text FreeBSD reads; the rest of a longer one is ignored.
constexpr size_t kMaxText = 63;

struct DayCode {
    std::string_view code;
    unsigned char days;
};

constexpr DayCode kCodes[] = {
    {"su", LTM_SUN}, {"mo", LTM_MON}, {"tu", LTM_TUE}, {"we", LTM_WED}, {"th", LTM_THU},
    {"fr", LTM_FRI}, {"sa", LTM_SAT}, {"wk", LTM_WK},  {"wd", LTM_WD},  {"any", LTM_ANY},
    {"all", LTM_ANY},
};

// ASCII only: the caller's locale must not change what a code is.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_code(std::string_view text, std::string_view code)
{
    if (text.size() < code.size())
        return false;
    for (size_t i = 0; i < code.size(); ++i)
        if (lower(text[i]) != code[i])
            return false;
    return true;
}

// The codes at the start of `text`, removed from it: their union, or none.
unsigned char read_days(std::string_view &text)
{
    unsigned char days = LTM_NONE;
    while (!text.empty() && is_letter(text.front())) {
        const DayCode *found = nullptr;
        for (const DayCode &c : kCodes)
            if (starts_with_code(text, c.code)) {
                found = &c;
                break;
            }
        if (!found)
            break;
        days |= found->days;
        text.remove_prefix(found->code.size());
    }
    return days;
}

// The digits at the start of `text`, removed from it, read as hhmm: hours
// times 60 plus minutes, with no check of either.  The arithmetic is that of
// the 16-bit field, so a long run of digits wraps instead of overflowing.
unsigned short read_time(std::string_view &text)
{
    unsigned short value = 0;
    while (!text.empty() && is_digit(text.front())) {
        value = static_cast<unsigned short>(value * 10u + static_cast<unsigned>(text.front() - '0'));
        text.remove_prefix(1);
    }
    return static_cast<unsigned short>(value / 100u * 60u + value % 100u);
}

} // namespace

extern "C" login_time_t parse_lt(const char *str)
{
    const login_time_t none{0, 0, LTM_NONE};
    if (!str || !*str)
        return none;
    std::string_view text = str;
    if (text == "Never" || text == "None")
        return none;
    text = text.substr(0, kMaxText);

    login_time_t lt{0, 1440, read_days(text)};
    if (lt.lt_dow == LTM_NONE)
        return none; // FreeBSD would take every day; a misspelt class admits none
    lt.lt_start = read_time(text);
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        lt.lt_end = read_time(text);
    }
    return lt;
}
