// tool_duration_test.cpp - the lengths of a lock that ui-util reads: each
// unit, a bare number as minutes, "never", the rounding up to the whole
// minutes the store counts, and what is refused.
#include "duration.h"

#include <gtest/gtest.h>

using orvex::tool::Duration;
using orvex::tool::parse_duration;

namespace
{

TEST(Duration, ReadsEachUnitAndRoundsUpToWholeMinutes)
{
    struct Case {
        const char *text;
        int64_t seconds;
        int32_t minutes;
        const char *shown;
    };
    const Case cases[] = {
        {"90s", 90, 2, "90 seconds"}, // never shorter than asked
        {"60s", 60, 1, "1 minute"},
        {"1s", 1, 1, "1 second"},
        {"0s", 0, 0, "0 minutes"}, // to the end of the current second, as 0 always did
        {"0", 0, 0, "0 minutes"},
        {"15m", 900, 15, "15 minutes"},
        {"15", 900, 15, "15 minutes"},   // a bare number keeps its meaning: minutes
        {"900", 54000, 900, "15 hours"}, // not PAM's seconds
        {"2h", 7200, 120, "2 hours"},
        {"1d", 86400, 1440, "1 day"},
        {"007m", 420, 7, "7 minutes"},
        {"2147483647", int64_t{INT32_MAX} * 60, INT32_MAX, "2147483647 minutes"},
        {"128849018820s", int64_t{INT32_MAX} * 60, INT32_MAX, "2147483647 minutes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = parse_duration(c.text);
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->forever);
        EXPECT_EQ(d->seconds, c.seconds);
        EXPECT_EQ(d->minutes(), c.minutes);
        EXPECT_EQ(d->rounded(), c.seconds % 60 != 0);
        EXPECT_EQ(duration_text(*d), c.shown);
    }
}

TEST(Duration, NeverIsTheLockWithoutEnd)
{
    const auto d = parse_duration("never");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->forever);
    EXPECT_EQ(d->minutes(), INT32_MAX);
    EXPECT_FALSE(d->rounded());
    EXPECT_EQ(duration_text(*d), "never");
}

TEST(Duration, RefusesAnythingElse)
{
    for (const char *text : {"", "s", "m", "-1", "-5m", "+5m", " 5m", "5m ", "5 m", "5M", "5H", "1.5h", "1h30m", "5min",
                             "5w", "5ms", "0x10", "Never", "never ", "forever", "m5",
                             // Past INT32_MAX minutes, in each unit, and past what int64_t holds.
                             "2147483648", "128849018821s", "35791395h", "1491309d", "99999999999999999999s"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_duration(text));
    }
}

} // namespace
