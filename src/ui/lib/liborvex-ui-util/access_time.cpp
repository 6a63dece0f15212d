// access_time.cpp - a user's login class, and whether the present moment
// lies inside the login window of that class.
//
// The window comes from three capabilities, each optional: "days.allow"
// (weekdays, in the syntax of parse_lt), "access-start" and "access-end"
// (times of day as hhmm).  Every moment is taken in UTC.  The window runs
// from the start minute up to, not including, the end minute; an end below
// the start crosses midnight.  Whatever cannot be decided refuses.
#include "export.h"
#include "login_class.h"
#include "orvex-ui-util.h"
#include "platform/pwd.h"

#include <cstdio>
#include <ctime>

namespace orvex::access {

namespace {

constexpr int kAllow = 0;
constexpr int kRefuse = 1;
constexpr int kDay = 24 * 60;

bool has_day(unsigned days, int weekday) { return (days >> weekday) & 1u; }

// The lowest-numbered weekday of a non-empty set.
int first_day(unsigned days)
{
    int w = 0;
    while (!has_day(days, w))
        ++w;
    return w;
}

// A time text as minutes of the day: an hour of at most two digits directly
// followed by a minute of at most two digits ("0830" is 510).  Neither part
// is limited to a day, so "2400" gives 1440.  A text without both parts
// ("8:30", "", "x") cannot be read and refuses.
bool read_minutes(const char *text, int &minutes)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(text[0]) && digit(text[1]) && digit(text[2]) && digit(text[3])) {
        // The usual "hhmm", read as the two conversions below read it.
        minutes = ((text[0] - '0') * 10 + (text[1] - '0')) * 60 + (text[2] - '0') * 10 + (text[3] - '0');
        return true;
    }
    int hour = 0, minute = 0;
    if (std::sscanf(text, "%2d%2d", &hour, &minute) != 2)
        return false;
    minutes = hour * 60 + minute;
    return true;
}

// The decision on given capability texts (null when absent) and a given
// broken-down time: kAllow or kRefuse.
int decide(const char *days_allow, const char *start, const char *end, const std::tm &now)
{
    const int w = now.tm_wday;
    unsigned days = 0;
    if (days_allow) {
        days = parse_lt(days_allow).lt_dow;
        if (days == 0)
            return kRefuse; // a set that admits no day, whatever the times say
    }
    if (!start && !end)
        return !days_allow || has_day(days, w) ? kAllow : kRefuse;
    // A window needs both ends: a class with only one of them cannot say
    // where its window lies, and is refused.
    if (!start || !end)
        return kRefuse;
    int s = 0, e = 0;
    if (!read_minutes(start, s) || !read_minutes(end, e))
        return kRefuse;
    int n = now.tm_hour * 60 + now.tm_min;

    if (e >= s) {
        if (days_allow && !has_day(days, w))
            return kRefuse;
        return s <= n && n < e ? kAllow : kRefuse;
    }

    // Across midnight.  A window opened on a day of the set runs on into the
    // next day, so the day before counts too; the day before Sunday is
    // Saturday, so that a Saturday-night window reaches into Sunday.
    if (days_allow) {
        int before = w == 0 ? 6 : w - 1;
        if (!has_day(days, w) && !has_day(days, before))
            return kRefuse;
        // No window of the set was open the night before its first day.
        if (w == first_day(days) && n < s)
            return kRefuse;
    }
    if (n <= e)
        n += kDay;
    e += kDay;
    return s <= n && n < e ? kAllow : kRefuse;
}

} // namespace

} // namespace orvex::access

ORVEX_EXPORT struct login_cap *login_cap_open(const char *user) noexcept
{
    if (!user) {
        errno = EINVAL;
        return nullptr;
    }
    struct passwd *pw = getpwnam(user);
    endpwent();
    if (!pw)
        return nullptr;
    return login_getclass(pw->pw_class);
}

ORVEX_EXPORT void login_cap_close(struct login_cap *lc) noexcept
{
    if (lc)
        login_close(lc);
}

// The header routes every call through a macro that checks the entry's
// type; this is the function itself.
#undef evaluate_access_time

ORVEX_EXPORT int evaluate_access_time(struct passwd *pwd) noexcept
{
    using namespace orvex;
    LoginClass lc(login_getpwclass(pwd));
    if (!lc)
        return access::kRefuse;
    const char *days = cap_text(lc, "days.allow");
    const char *start = cap_text(lc, "access-start");
    const char *end = cap_text(lc, "access-end");
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (!gmtime_r(&now, &parts))
        return access::kRefuse;
    return access::decide(days, start, end, parts);
}
