// access_time_test.cpp - opening a user's login class, and the login
// window of a class judged at controlled moments (all in UTC, whatever the
// local zone).
#include "orvex-ui-util.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"
#include "store_fixture.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

using orvex::sandbox::remove_etc;
using orvex::sandbox::write_etc;
using orvex::test::set_time;

const char kLoginConf[] = R"(default:
open:
weekdays:days.allow=Wk:
nodays:days.allow=Xx:access-start=0000:access-end=2400:
alldays:days.allow=All:
misspelt-all:days.allow=Al:
week-range:days.allow=Wk0900-1800:
office:access-start=0800:access-end=1700:
office-wk:days.allow=Wk:access-start=0800:access-end=1700:
empty-window:access-start=0800:access-end=0800:
whole-day:access-start=0000:access-end=2400:
night:access-start=2200:access-end=0600:
night-wk:days.allow=Wk:access-start=2200:access-end=0600:
night-mowe:days.allow=MoWe:access-start=2200:access-end=0600:
night-wd:days.allow=Wd:access-start=2200:access-end=0600:
night-sa:days.allow=Sa:access-start=2200:access-end=0600:
start-only:access-start=0800:
end-only:access-end=1700:
bad-time:access-start=8\c30:access-end=1700:
)";

const char kMasterPasswd[] = "alice:*:1001:1001:office:0:0:Alice:/home/alice:/bin/sh\n"
                             "bob:*:1002:1002::0:0:Bob:/home/bob:/bin/sh\n";

enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

// The moment of `day` at hh:mm:ss in the week that begins on Sunday
// 2024-01-07.
time_t moment(Day day, int hh, int mm, int ss = 0)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mday = 7 + day;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_sec = ss;
    return timegm(&t);
}

// The process's local time zone set to `zone` for the life of the object,
// then given back.  The decision is made in UTC, so it must not notice.
class LocalZone {
public:
    explicit LocalZone(const char *zone)
    {
        if (const char *was = std::getenv("TZ"))
            was_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (was_)
            ::setenv("TZ", was_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::optional<std::string> was_;
};

class AccessTime : public orvex::test::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(write_etc("login.conf", kLoginConf));
        ASSERT_TRUE(write_etc("master.passwd", kMasterPasswd));
    }
    void TearDown() override
    {
        remove_etc("login.conf");
        remove_etc("master.passwd");
        SandboxTest::TearDown();
    }

    int evaluate(const char *klass, time_t now)
    {
        struct passwd pw {};
        pw.pw_name = const_cast<char *>("user");
        pw.pw_class = const_cast<char *>(klass);
        set_time(now);
        return evaluate_access_time(&pw);
    }
};

TEST_F(AccessTime, WindowTable)
{
    struct Case {
        const char *klass;
        Day day;
        int hh, mm, ss;
        int refused;
    } cases[] = {
        // No capability: no restriction.
        {"open", Sun, 0, 0, 0, 0},
        {"open", Wed, 12, 0, 0, 0},
        // Days only.
        {"weekdays", Wed, 12, 0, 0, 0},
        {"weekdays", Sat, 12, 0, 0, 1},
        // A weekday set that admits no day refuses whatever the times say.
        {"nodays", Wed, 12, 0, 0, 1},
        // FreeBSD's codes: "All" admits every day, "Al" is no code and admits
        // none; a range in "days.allow" does not bind, only its weekdays.
        {"alldays", Sun, 3, 0, 0, 0},
        {"alldays", Sat, 23, 0, 0, 0},
        {"misspelt-all", Wed, 12, 0, 0, 1},
        {"week-range", Mon, 3, 0, 0, 0},
        {"week-range", Sat, 12, 0, 0, 1},
        // Window within a day: the start is in, the end is out, seconds do not count.
        {"office", Mon, 8, 0, 0, 0},
        {"office", Mon, 7, 59, 59, 1},
        {"office", Mon, 16, 59, 59, 0},
        {"office", Mon, 17, 0, 0, 1},
        {"office-wk", Fri, 9, 0, 0, 0},
        {"office-wk", Sat, 9, 0, 0, 1},
        {"empty-window", Mon, 8, 0, 0, 1},
        {"empty-window", Mon, 12, 0, 0, 1},
        {"whole-day", Mon, 0, 0, 0, 0},
        {"whole-day", Sun, 23, 59, 0, 0},
        // Across midnight.
        {"night", Mon, 22, 0, 0, 0},
        {"night", Mon, 23, 0, 0, 0},
        {"night", Mon, 2, 0, 0, 0},
        {"night", Mon, 5, 59, 0, 0},
        {"night", Mon, 6, 0, 0, 1},
        {"night", Mon, 12, 0, 0, 1},
        {"night-wk", Mon, 2, 0, 0, 1},  // first day of the set, before the start
        {"night-wk", Mon, 23, 0, 0, 0},
        {"night-wk", Tue, 2, 0, 0, 0},
        {"night-wk", Sat, 2, 0, 0, 0},  // Friday is in the set
        {"night-wk", Sat, 23, 0, 0, 0},
        {"night-wk", Sat, 12, 0, 0, 1},
        {"night-wk", Sun, 2, 0, 0, 1},  // neither Sunday nor Saturday
        {"night-mowe", Tue, 2, 0, 0, 0}, // Monday is in the set
        {"night-mowe", Wed, 2, 0, 0, 0}, // in the set, not its first day
        {"night-mowe", Fri, 23, 0, 0, 1},
        {"night-wd", Sun, 2, 0, 0, 1},  // Sunday is the set's first day
        {"night-wd", Sun, 23, 0, 0, 0},
        {"night-wd", Mon, 2, 0, 0, 0},  // Sunday is in the set
        {"night-wd", Tue, 2, 0, 0, 1},
        // The day before Sunday is Saturday: a Saturday-night window
        // reaches into Sunday, and Sunday's late hours come with it.
        {"night-sa", Sun, 2, 0, 0, 0},
        {"night-sa", Sun, 23, 0, 0, 0},
        {"night-sa", Mon, 2, 0, 0, 1},
        // A window with one end only, or a time without hour and minute, refuses.
        {"start-only", Mon, 12, 0, 0, 1},
        {"end-only", Mon, 12, 0, 0, 1},
        {"bad-time", Mon, 12, 0, 0, 1},
    };
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // The same answers whatever the process's local zone: UTC itself, one
    // five and a half hours east (another weekday before 05:30 and after
    // 18:30 UTC, and half-hours that move every minute test) and one ten
    // hours west.
    for (const char *zone : {"UTC0", "XYZ-05:30", "XYZ+10"}) {
        LocalZone local(zone);
        for (const Case &c : cases)
            EXPECT_EQ(evaluate(c.klass, moment(c.day, c.hh, c.mm, c.ss)), c.refused)
                << c.klass << " " << names[c.day] << " " << c.hh << ":" << c.mm << ":" << c.ss << " UTC, local zone "
                << zone;
    }
}

TEST_F(AccessTime, WhatCannotBeDecidedRefuses)
{
    // A time that cannot be broken down.
    EXPECT_EQ(evaluate("open", std::numeric_limits<time_t>::max()), 1);
    // No class at all: an unknown class without a default record to fall back on.
    ASSERT_TRUE(write_etc("login.conf", "open:\n"));
    EXPECT_EQ(evaluate("open", moment(Mon, 12, 0)), 0);
    EXPECT_EQ(evaluate("nosuch", moment(Mon, 12, 0)), 1);
    remove_etc("login.conf");
    EXPECT_EQ(evaluate("open", moment(Mon, 12, 0)), 1);
}

TEST_F(AccessTime, OpenAndCloseAUsersClass)
{
    struct login_cap *lc = login_cap_open("alice");
    ASSERT_NE(lc, nullptr);
    EXPECT_STREQ(lc->lc_class, "office");
    login_cap_close(lc);

    lc = login_cap_open("bob"); // an empty class field opens "default"
    ASSERT_NE(lc, nullptr);
    EXPECT_STREQ(lc->lc_class, "default");
    login_cap_close(lc);

    EXPECT_EQ(login_cap_open(nullptr), nullptr);
    EXPECT_EQ(login_cap_open("nosuch"), nullptr);
    login_cap_close(nullptr);
}

} // namespace
