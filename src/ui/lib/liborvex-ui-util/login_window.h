// login_window.h - whether an account may log in at a given moment by the
// login window of its class, and which rule decided: the one decision that
// the PAM module's account phase (lock-out aside), the tool's `access` and
// the library's evaluate_access_time all take.
//
// Built as the internal static library orvex-ui-util-access: the shared
// library is made with it, and the module and the tool link it beside the
// shared library (its symbols are hidden, so each object keeps its own
// copy).
//
// The rules, in the order they are tried:
//   - no /etc/login.conf at all: no class has a window, the login is
//     allowed (a system that configures no classes, such as stock Debian);
//   - a login.conf that exists but cannot be opened as a regular file
//     refuses;
//   - the account's class comes from its password entry (pw_class; an
//     empty or unknown class is "default"); a class that does not open (a
//     malformed file, a broken tc=, no "default") refuses;
//   - then the window of the class (days.allow, access-start,
//     access-end), at the moment asked, in UTC: see window_rule.
// evaluate_access_time, whose answer the interface fixes, takes only the
// last two: without a class database no class opens, and it refuses.
#ifndef ORVEX_UI_UTIL_LOGIN_WINDOW_H
#define ORVEX_UI_UTIL_LOGIN_WINDOW_H

#include <cstdint>
#include <ctime>
#include <string>

struct passwd;

namespace orvex::access {

inline constexpr const char *kLoginConf = "/etc/login.conf";

enum class Rule : uint8_t {
    no_class_database,         // allowed: there is no login.conf
    class_database_unreadable, // refused: login.conf exists but cannot be read
    no_password_entry,         // refused: the account has no password entry
    class_unopened,            // refused: no login class opens for the account
    no_day_admitted,           // refused: days.allow admits no day
    day_not_admitted,          // refused: days.allow does not admit the day
    half_window,               // refused: only one of access-start and access-end
    malformed_time,            // refused: a window's end is no time hhmm
    outside_window,            // refused: the moment lies outside the window
    no_window,                 // allowed: the class restricts no time of the day
    inside_window,             // allowed: the moment lies inside the window
};

// Whether `rule` lets the login in.
constexpr bool allows(Rule rule)
{
    return rule == Rule::no_class_database || rule == Rule::no_window || rule == Rule::inside_window;
}

// The rule's name, as the tool shows it ("no-login-conf", "outside-window").
const char *rule_name(Rule rule) noexcept;

// The window rule on the capability texts of a class (null when the class
// lacks one) at the broken-down UTC time `now`.  The window runs from
// access-start up to, not including, access-end; an end below the start
// crosses midnight, and then a window opened on a day of days.allow runs
// on into the next day.
Rule window_rule(const char *days_allow, const char *start, const char *end, const std::tm &now) noexcept;

struct Decision {
    Rule rule = Rule::class_unopened;
    std::string klass; // the class record that opened ("" when none did)
    std::string why;   // one sentence: what decided (escaped for a log line)

    bool allowed() const { return allows(rule); }
};

// The whole decision for `user` at `at` (seconds since the epoch): the
// class database, the password entry (looked up here, through the
// platform's database), the class, its window.
Decision login_window(const char *user, std::time_t at);

// The class window's part of it, for the entry `pw` (not null) at `at`.
Decision class_window(const struct passwd *pw, std::time_t at);

} // namespace orvex::access

#endif
