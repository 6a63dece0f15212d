// access.cpp - the access command: whether a user may log in now (or at
// a given moment) by the login window of the user's class, shown with the
// rule that decided it.
//
// The answer is the decision of login_window.h, the one that the PAM
// module's account phase takes (lock-out aside): the same user, moment and
// files give the same answer.  The class and its capabilities are read
// here only to show them, never to decide again.
#include "account.h"
#include "families.h"
#include "login_window.h"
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

// A moment given with --at: "YYYY-MM-DDTHH:MM[:SS]" in UTC, with or
// without a final "Z", or "@SECONDS" since the epoch.
std::optional<std::time_t> parse_moment(const std::string &text)
{
    if (!text.empty() && text[0] == '@') {
        if (text.size() < 2 || text.size() > 13) // up to 12 digits: far past 2038, never an overflow
            return std::nullopt;
        std::time_t seconds = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            seconds = seconds * 10 + (text[i] - '0');
        }
        return seconds;
    }
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n:%2d%n", &year, &month, &day, &hour, &minute, &used,
                              &second, &used);
    if (n < 5 || used <= 0)
        return std::nullopt;
    const std::string rest = text.substr(static_cast<size_t>(used));
    // Digits only where the numbers stand (sscanf would take a sign or a
    // blank there too).
    for (size_t i = 0; i < static_cast<size_t>(used); ++i)
        if (!(text[i] >= '0' && text[i] <= '9') && text[i] != '-' && text[i] != 'T' && text[i] != ':')
            return std::nullopt;
    if (text[0] == '-' || !(rest.empty() || rest == "Z") || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || year < 1970)
        return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t at = timegm(&parts);
    if (at == static_cast<std::time_t>(-1) || parts.tm_mday != day)
        return std::nullopt; // a day the month does not have
    return at;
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

void say_window(const Window &w, const std::string &account_class, const access::Decision &d)
{
    if (d.rule == access::Rule::no_class_database) {
        say(std::string("  class   none (no ") + access::kLoginConf + ")");
        return;
    }
    if (d.rule == access::Rule::class_database_unreadable || !w.klass) {
        say("  class   none: no login class opens for the account");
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
    std::time_t at = std::time(nullptr);
    const std::string *at_text = inv.value("at");
    if (at_text) {
        const std::optional<std::time_t> parsed = parse_moment(*at_text);
        if (!parsed)
            return inv.usage_error("--at takes a moment as YYYY-MM-DDTHH:MM[:SS][Z] in UTC or @SECONDS, not \"" +
                                   printable(*at_text) + "\"");
        at = *parsed;
    }
    Account account = find_account(*user);
    if (!account.entry) {
        if (!account.problem.empty())
            return inv.failure("cannot read the password database: " + account.problem, kExitCannotTell);
        return inv.failure(printable(*user) + " is not in the password database", kExitUnknownUser);
    }
    // The entry lives until the next lookup: everything needed from it is
    // taken first.
    const std::string account_class = account.entry->pw_class ? account.entry->pw_class : "";
    account.entry = nullptr;
    const access::Decision d = access::login_window(user->c_str(), at);
    const bool allowed = d.allowed();
    // The class is shown only where a class database can be read.
    const Window w = d.rule == access::Rule::no_class_database || d.rule == access::Rule::class_database_unreadable
                         ? Window{}
                         : read_window(*user);

    std::tm parts{};
    const char *weekday = gmtime_r(&at, &parts) ? kDayNames[parts.tm_wday] : "";
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*user).key("allowed").boolean(allowed);
        j.key("time").string(iso8601_utc(at)).key("weekday").string(weekday);
        j.key("rule").string(access::rule_name(d.rule)).key("rule_text").string(d.why);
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
            j.string(d.why);
        say(j.end_object().text());
    } else {
        say(printable(*user) + ": login " + (allowed ? "allowed" : "refused") + (at_text ? " at " : " now, ") +
            weekday + " " + iso8601_utc(at));
        say_window(w, account_class, d);
        say(std::string("  rule    ") + access::rule_name(d.rule) + ": " + d.why);
    }
    return allowed ? kExitOk : kExitRefused;
}

const Option kOptions[] = {
    {"at", "TIME", "ask for the moment TIME (YYYY-MM-DDTHH:MM[:SS][Z], UTC, or @SECONDS) instead of now"},
    {"json", nullptr, "print JSON instead of text"},
};

} // namespace

const Command &access_command()
{
    static const Command access{
        "access", "USER [--at TIME] [--json]",
        "whether USER may log in now (or at TIME), by the login window of USER's class",
        "Gives the answer of the PAM module's account phase (lock-out aside) for\n"
        "the same user, moment and files, and the rule that decided it:\n"
        "  no-login-conf          there is no /etc/login.conf: allowed (no windows)\n"
        "  login-conf-unreadable  /etc/login.conf cannot be read: refused\n"
        "  no-class               no login class opens (a malformed file): refused\n"
        "  no-day-admitted, day-not-admitted, half-window, malformed-time,\n"
        "  outside-window         the class's window refuses\n"
        "  no-window, inside-window  the class's window allows\n"
        "Then it shows the login class opened for USER's account (\"default\" when\n"
        "the account names no class or one that /etc/login.conf lacks), the\n"
        "weekdays of its days.allow and its access-start and access-end.  Times\n"
        "are UTC; the window runs from access-start up to, not including,\n"
        "access-end, and crosses midnight when the end is earlier.  With --json:\n"
        "{\"user\", \"allowed\", \"time\", \"weekday\", \"rule\", \"rule_text\",\n"
        "\"account_class\", \"class\", \"days_allow\", \"days\", \"access_start\",\n"
        "\"access_end\", \"reason\"}, null for what the class lacks; \"reason\" says\n"
        "why a login is refused (null when allowed).\n"
        "\n"
        "exit status: 0 allowed, 1 refused, 2 usage error, 3 USER is not in the\n"
        "password database, 4 the password database cannot be read",
        kOptions, 1, 1, run_access};
    return access;
}

} // namespace orvex::tool
