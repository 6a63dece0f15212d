// access.cpp - the access command: whether a user may log in now by the
// login window of the user's class, shown with what decided it.
//
// The answer is the library's (evaluate_access_time); the class and its
// capabilities are read here only to show them, never to decide again.
#include "account.h"
#include "families.h"
#include "orvex-ui-util.h"
#include "output.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::tool {

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUnknownUser = 3;
constexpr int kExitCannotTell = 4;

constexpr const char *kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

struct CloseClass {
    void operator()(login_cap_t *lc) const noexcept { login_cap_close(lc); }
};
using OpenClass = std::unique_ptr<login_cap_t, CloseClass>;

// The text capability `name` of the class, or nullopt when it has none.
std::optional<std::string> capability(login_cap_t *lc, const char *name)
{
    const char *text = login_getcapstr(lc, name, nullptr, nullptr); // the class's own
    if (!text)
        return std::nullopt;
    return std::string(text);
}

// What the window of a class is made of.
struct Window {
    std::optional<std::string> klass; // the record opened (lc_class); none when no class opens
    std::optional<std::string> days_allow, start, end;
    std::vector<const char *> days; // days.allow's weekday set, by name
};

Window read_window(const std::string &user)
{
    Window w;
    OpenClass lc(login_cap_open(user.c_str()));
    if (!lc)
        return w;
    w.klass = lc->lc_class ? lc->lc_class : "";
    w.days_allow = capability(lc.get(), "days.allow");
    w.start = capability(lc.get(), "access-start");
    w.end = capability(lc.get(), "access-end");
    if (w.days_allow) {
        const unsigned set = parse_lt(w.days_allow->c_str()).lt_dow;
        for (int day = 0; day < 7; ++day)
            if (set & (1u << day))
                w.days.push_back(kDayNames[day]);
    }
    return w;
}

std::string quoted(const std::string &text) { return "\"" + printable(text) + "\""; }

// A time text of the window as minutes of the day, read as the library
// reads it (two digits of hour, two of minute); nullopt when it is not one.
std::optional<int> window_minutes(const std::string &text)
{
    int hour = 0, minute = 0;
    if (std::sscanf(text.c_str(), "%2d%2d", &hour, &minute) != 2)
        return std::nullopt;
    return hour * 60 + minute;
}

std::string hhmm(int minutes)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 100, minutes % 60);
    return buf;
}

// Why a login that the library refused is refused, from what the class
// holds: for the operator only, the answer stays the library's.
std::string refusal_reason(const Window &w, const std::tm &now)
{
    if (!w.klass)
        return "no login class opens for the account";
    const bool day_allowed =
        !w.days_allow || std::find(w.days.begin(), w.days.end(), kDayNames[now.tm_wday]) != w.days.end();
    if (w.days_allow && w.days.empty())
        return "days.allow " + quoted(*w.days_allow) + " admits no day";
    if (w.start.has_value() != w.end.has_value())
        return std::string("the window is malformed: the class has ") + (w.start ? "access-start" : "access-end") +
               " but no " + (w.start ? "access-end" : "access-start");
    if (!w.start)
        return day_allowed ? "refused by the library, though the class shows no restriction"
                           : std::string(kDayNames[now.tm_wday]) + " is not a day that days.allow admits";
    for (const std::string *text : {&*w.start, &*w.end})
        if (!window_minutes(*text))
            return "the window is malformed: " + quoted(*text) + " is not a time hhmm";
    const int start = *window_minutes(*w.start), end = *window_minutes(*w.end);
    const std::string when = hhmm(now.tm_hour * 60 + now.tm_min) + " UTC on " + kDayNames[now.tm_wday];
    if (end >= start && !day_allowed)
        return std::string(kDayNames[now.tm_wday]) + " is not a day that days.allow admits";
    return when + " is outside the window " + hhmm(start) + " to " + hhmm(end) +
           (end < start ? " (across midnight)" : "") + (w.days_allow ? " of the days allowed" : "");
}

void optional_string(Json &j, const char *key, const std::optional<std::string> &value)
{
    j.key(key);
    if (value)
        j.string(*value);
    else
        j.null();
}

std::string joined(const std::vector<const char *> &words)
{
    std::string out;
    for (const char *w : words)
        out += (out.empty() ? "" : " ") + std::string(w);
    return out;
}

void say_window(const Window &w, const std::string &account_class)
{
    if (!w.klass) {
        say("  class   none: no login class opens, and without one every login is refused");
        return;
    }
    std::string klass = "  class   " + printable(*w.klass);
    if (*w.klass != account_class)
        klass += account_class.empty() ? " (the account names no class)"
                                       : " (the account names " + quoted(account_class) + ")";
    say(klass);

    if (!w.days_allow)
        say("  days    every day (no days.allow)");
    else
        say("  days    " + (w.days.empty() ? std::string("none") : joined(w.days)) + " (days.allow " +
            quoted(*w.days_allow) + ")");

    if (!w.start && !w.end)
        say("  window  the whole day (no access-start, no access-end)");
    else
        say("  window  " + (w.start ? "access-start " + quoted(*w.start) : std::string("no access-start")) +
            ", " + (w.end ? "access-end " + quoted(*w.end) : std::string("no access-end")));
}

int run_access(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    Account account = find_account(*user);
    if (!account.entry) {
        if (!account.problem.empty())
            return inv.failure("cannot read the password database: " + account.problem, kExitCannotTell);
        return inv.failure(printable(*user) + " is not in the password database", kExitUnknownUser);
    }
    // The entry lives until the next lookup, which login_cap_open makes:
    // everything needed from it is taken first.
    const std::string account_class = account.entry->pw_class ? account.entry->pw_class : "";
    const std::time_t present = std::time(nullptr);
    const bool allowed = evaluate_access_time(account.entry) == 0;
    account.entry = nullptr;
    const Window w = read_window(*user);

    std::tm parts{};
    const char *weekday = gmtime_r(&present, &parts) ? kDayNames[parts.tm_wday] : "";
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*user).key("allowed").boolean(allowed);
        j.key("time").string(iso8601_utc(present)).key("weekday").string(weekday);
        j.key("account_class").string(account_class);
        optional_string(j, "class", w.klass);
        optional_string(j, "days_allow", w.days_allow);
        j.key("days");
        if (w.days_allow) {
            j.begin_array();
            for (const char *day : w.days)
                j.string(day);
            j.end_array();
        } else {
            j.null();
        }
        optional_string(j, "access_start", w.start);
        optional_string(j, "access_end", w.end);
        j.key("reason");
        if (allowed)
            j.null();
        else
            j.string(refusal_reason(w, parts));
        say(j.end_object().text());
    } else {
        say(printable(*user) + ": login " + (allowed ? "allowed" : "refused") + " now, " + weekday + " " +
            iso8601_utc(present));
        say_window(w, account_class);
        if (!allowed)
            say("  why     " + refusal_reason(w, parts));
    }
    return allowed ? kExitOk : kExitRefused;
}

const Option kOptions[] = {{"json", nullptr, "print JSON instead of text"}};

} // namespace

const Command &access_command()
{
    static const Command access{
        "access", "USER [--json]", "whether USER may log in now, by the login window of USER's class",
        "Asks as a login program asks (evaluate_access_time), then shows what\n"
        "decided it: the login class opened for USER's account (\"default\" when the\n"
        "account names no class or one that /etc/login.conf lacks), the weekdays of\n"
        "its days.allow and its access-start and access-end.  Times are UTC; the\n"
        "window runs from access-start up to, not including, access-end, and\n"
        "crosses midnight when the end is earlier.  With --json: {\"user\",\n"
        "\"allowed\", \"time\", \"weekday\", \"account_class\", \"class\", \"days_allow\",\n"
        "\"days\", \"access_start\", \"access_end\", \"reason\"}, null for what the class\n"
        "lacks; \"reason\" says why a login is refused (null when allowed).\n"
        "\n"
        "exit status: 0 allowed, 1 refused, 2 usage error, 3 USER is not in the\n"
        "password database, 4 the password database cannot be read",
        kOptions, 1, 1, run_access};
    return access;
}

} // namespace orvex::tool
