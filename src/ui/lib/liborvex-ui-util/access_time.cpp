// access_time.cpp - a user's login class, and whether the present moment
// lies inside the login window of that class.
//
// The window comes from three capabilities, each optional: "days.allow"
// (weekdays, in the syntax of parse_lt), "access-start" and "access-end"
// (times of day as hhmm).  Every moment is taken in UTC.  The window runs
// from the start minute up to, not including, the end minute; an end below
// the start crosses midnight.  Whatever cannot be decided refuses.  The
// rule itself is the one the PAM module and the tool take (login_window.h).
#include "export.h"
#include "login_class.h"
#include "login_window.h"
#include "orvex-ui-util.h"
#include "platform/pwd.h"

#include <cerrno>
#include <ctime>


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

namespace {

constexpr int kAllow = 0, kRefuse = 1;

// Whether `pwd` may log in at the present moment by the window of its
// class: kAllow or kRefuse.
int evaluate(struct passwd *pwd)
{
    return orvex::access::class_window(pwd, std::time(nullptr)).allowed() ? kAllow : kRefuse;
}

} // namespace

// A decision that cannot be told (no memory for its text) refuses.
ORVEX_EXPORT int evaluate_access_time(struct passwd *pwd) noexcept { return orvex::exported(kRefuse, evaluate, pwd); }
