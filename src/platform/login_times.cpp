// login_times.cpp - parse_lt(): weekday codes and a time range.
//
// The whole text must parse; anything else gives the all-zero result, so
// a misspelt code can only narrow what a class admits, never widen it.
#include "platform/login_cap.h"

#include <cctype>
#include <string_view>

namespace {

struct DayCode {
    std::string_view code;
    unsigned char days;
};

constexpr DayCode kCodes[] = {
    {"any", LTM_ANY}, {"al", LTM_ANY}, {"wk", LTM_WK},  {"wd", LTM_WD},
    {"su", LTM_SUN},  {"mo", LTM_MON}, {"tu", LTM_TUE}, {"we", LTM_WED},
    {"th", LTM_THU},  {"fr", LTM_FRI}, {"sa", LTM_SAT},
};

bool starts_with_code(std::string_view text, std::string_view code)
{
    if (text.size() < code.size())
        return false;
    for (size_t i = 0; i < code.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != code[i])
            return false;
    return true;
}

// Reads "hhmm" (one to four digits, minutes below 60, at most 2400) as
// minutes of the day; false when it is not that.
bool read_time(std::string_view &text, unsigned short &minutes)
{
    size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && n < 5 && std::isdigit(static_cast<unsigned char>(text[n])))
        value = value * 10 + static_cast<unsigned>(text[n++] - '0');
    if (n == 0 || n > 4 || value % 100 >= 60 || value / 100 * 60 + value % 100 > 1440)
        return false;
    minutes = static_cast<unsigned short>(value / 100 * 60 + value % 100);
    text.remove_prefix(n);
    return true;
}

} // namespace

extern "C" login_time_t parse_lt(const char *str)
{
    const login_time_t none{0, 0, LTM_NONE};
    if (!str)
        return none;
    std::string_view text = str;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);

    login_time_t lt{0, 1440, LTM_NONE};
    for (bool matched = true; matched && !text.empty();) {
        matched = false;
        for (const DayCode &c : kCodes)
            if (starts_with_code(text, c.code)) {
                lt.lt_dow |= c.days;
                text.remove_prefix(c.code.size());
                matched = true;
                break;
            }
    }
    if (lt.lt_dow == LTM_NONE)
        return none; // no weekday named
    if (text.empty())
        return lt;
    if (!read_time(text, lt.lt_start) || text.empty() || text.front() != '-')
        return none;
    text.remove_prefix(1);
    if (!read_time(text, lt.lt_end) || !text.empty())
        return none;
    return lt;
}
