// login_window.cpp - the login-window decision (login_window.h).
#include "login_window.h"
#include "login_class.h"
#include "orvex-ui-util.h"
#include "regular_file.h"

#include "log_text.h"
#include "platform/pwd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvex::access {

namespace {

constexpr int kDay = 24 * 60;

constexpr const char *kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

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
// ("8:30", "", "x") cannot be read.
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

std::string quoted(const char *text) { return "\"" + printable(text) + "\""; }

std::string hhmm(int minutes)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 100, minutes % 60);
    return buf;
}

// Why the class database cannot be read, "" when it can; `exists` false
// when there is none at all.  Opened without blocking, so that a FIFO put
// in its place cannot hang a login (it is refused as no regular file).
std::string class_database_problem(bool &exists)
{
    // Only a name that is not there is no class database: any other
    // failure to look (an I/O error) cannot tell, and refuses.
    struct stat st;
    const bool looked = ::lstat(kLoginConf, &st) == 0;
    exists = looked || errno != ENOENT;
    if (!exists)
        return {};
    if (!looked)
        return std::string("cannot examine ") + kLoginConf + ": " + std::strerror(errno);
    const RegularFile file = open_regular_file(kLoginConf);
    switch (file.state) {
    case RegularFile::State::cannot_open:
        return std::string("cannot open ") + kLoginConf + ": " + std::strerror(file.error);
    case RegularFile::State::cannot_examine:
        return std::string("cannot examine ") + kLoginConf + ": " + std::strerror(file.error);
    case RegularFile::State::not_regular:
        return std::string(kLoginConf) + " is not a regular file";
    case RegularFile::State::opened:
        break;
    }
    return {};
}

// The sentence for a rule of the window, from the texts it was decided on.
std::string window_text(Rule rule, const char *days_allow, const char *start, const char *end, const std::tm &now)
{
    const char *day = kDayNames[now.tm_wday];
    const std::string when = hhmm(now.tm_hour * 60 + now.tm_min) + " UTC on " + day;
    int s = 0, e = 0;
    const bool times = start && end && read_minutes(start, s) && read_minutes(end, e);
    const std::string window = times ? " the window " + hhmm(s) + " to " + hhmm(e) +
                                           (e < s ? " (across midnight)" : "") +
                                           (days_allow ? " of the days allowed" : "")
                                     : std::string();
    switch (rule) {
    case Rule::no_day_admitted:
        return "days.allow " + quoted(days_allow) + " admits no day";
    case Rule::day_not_admitted:
        return std::string(day) + " is not a day that days.allow admits";
    case Rule::half_window:
        return std::string("the window is malformed: the class has ") + (start ? "access-start" : "access-end") +
               " but no " + (start ? "access-end" : "access-start");
    case Rule::malformed_time:
        return "the window is malformed: " + quoted(read_minutes(start, s) ? end : start) + " is not a time hhmm";
    case Rule::outside_window:
        return when + " is outside" + window;
    case Rule::inside_window:
        return when + " is inside" + window;
    case Rule::no_window:
        return days_allow ? std::string(day) + " is a day that days.allow admits, at any time"
                          : std::string("the class has no login window");
    default:
        return {};
    }
}

} // namespace

const char *rule_name(Rule rule) noexcept
{
    switch (rule) {
    case Rule::no_class_database:
        return "no-login-conf";
    case Rule::class_database_unreadable:
        return "login-conf-unreadable";
    case Rule::no_password_entry:
        return "no-password-entry";
    case Rule::class_unopened:
        return "no-class";
    case Rule::no_day_admitted:
        return "no-day-admitted";
    case Rule::day_not_admitted:
        return "day-not-admitted";
    case Rule::half_window:
        return "half-window";
    case Rule::malformed_time:
        return "malformed-time";
    case Rule::outside_window:
        return "outside-window";
    case Rule::no_window:
        return "no-window";
    case Rule::inside_window:
        return "inside-window";
    }
    return "unknown";
}

Rule window_rule(const char *days_allow, const char *start, const char *end, const std::tm &now) noexcept
{
    const int w = now.tm_wday;
    unsigned days = 0;
    if (days_allow) {
        days = parse_lt(days_allow).lt_dow;
        if (days == 0)
            return Rule::no_day_admitted; // whatever the times say
    }
    if (!start && !end)
        return !days_allow || has_day(days, w) ? Rule::no_window : Rule::day_not_admitted;
    // A window needs both ends: a class with only one of them cannot say
    // where its window lies.
    if (!start || !end)
        return Rule::half_window;
    int s = 0, e = 0;
    if (!read_minutes(start, s) || !read_minutes(end, e))
        return Rule::malformed_time;
    int n = now.tm_hour * 60 + now.tm_min;

    if (e >= s) {
        if (days_allow && !has_day(days, w))
            return Rule::day_not_admitted;
        return s <= n && n < e ? Rule::inside_window : Rule::outside_window;
    }

    // Across midnight.  A window opened on a day of the set runs on into the
    // next day, so the day before counts too; the day before Sunday is
    // Saturday, so that a Saturday-night window reaches into Sunday.
    if (days_allow) {
        int before = w == 0 ? 6 : w - 1;
        if (!has_day(days, w) && !has_day(days, before))
            return Rule::day_not_admitted;
        // No window of the set was open the night before its first day.
        if (w == first_day(days) && n < s)
            return Rule::outside_window;
    }
    if (n <= e)
        n += kDay;
    e += kDay;
    return s <= n && n < e ? Rule::inside_window : Rule::outside_window;
}

Decision class_window(const struct passwd *pw, std::time_t at)
{
    Decision d;
    errno = 0;
    LoginClass lc(login_getpwclass(pw));
    if (!lc) {
        d.rule = Rule::class_unopened;
        d.why = std::string("its login class cannot be opened: ") + (errno ? std::strerror(errno) : "no such class");
        return d;
    }
    d.klass = lc->lc_class ? lc->lc_class : "";
    const char *days = cap_text(lc, "days.allow");
    const char *start = cap_text(lc, "access-start");
    const char *end = cap_text(lc, "access-end");
    std::tm parts{};
    if (!gmtime_r(&at, &parts)) {
        d.rule = Rule::outside_window;
        d.why = "the moment cannot be told as a date";
        return d;
    }
    d.rule = window_rule(days, start, end, parts);
    d.why = window_text(d.rule, days, start, end, parts);
    return d;
}

Decision login_window(const char *user, std::time_t at)
{
    Decision d;
    bool exists = false;
    if (std::string problem = class_database_problem(exists); !problem.empty()) {
        d.rule = Rule::class_database_unreadable;
        d.why = problem;
        return d;
    }
    if (!exists) {
        d.rule = Rule::no_class_database;
        d.why = std::string("there is no ") + kLoginConf + ": no class has a login window";
        return d;
    }
    // The entry is used before anything else looks an account up.
    errno = 0;
    struct passwd *pw = user ? getpwnam(user) : nullptr;
    endpwent();
    if (!pw) {
        d.rule = Rule::no_password_entry;
        d.why = "the account has no password entry";
        return d;
    }
    return class_window(pw, at);
}

} // namespace orvex::access
