// pam_access_test.cpp - `ui-util access USER --at TIME` and the module's
// account phase give the same answer for the same user, moment and files:
// a table of class databases and moments, each asked of both.
#include "pam_stack.h"
#include "text_search.h"
#include "test_moments.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

// In seconds, because the moments below are sums on kWednesdayNoon: adding 3 * kDay - 9 * kHour
// gives Saturday 03:00.
constexpr long kHour = 3600, kDay = 24 * kHour;

// alice in "office" (weekdays 08:00 to 17:00), bob in "night" (from
// Friday 22:00 to 06:00 of the next day), root named in no class.
constexpr const char *kMasterPasswd = "root:x:0:0::0:0:root:/root:/bin/sh\n"
                                      "alice:x:1500:1500:office:0:0:Alice:/nonexistent:/bin/sh\n"
                                      "bob:x:1501:1501:night:0:0:Bob:/nonexistent:/bin/sh\n";
// In the C++ literal, each backslash, newline and tab continues a record on the next line; without
// the backslash the fields after it would fall outside their class.
constexpr const char *kClasses = "default:\\\n\t:perm=view:\n"
                                 "office:\\\n\t:days.allow=Wk:\\\n\t:access-start=0800:access-end=1700:\n"
                                 "night:\\\n\t:days.allow=Fr:\\\n\t:access-start=2200:access-end=0600:\n";

// The states of /etc/login.conf a row can ask for: absent, well formed, present but not a regular
// file, or readable with contents that give no usable class or window.
enum class Conf { none, classes, directory, fifo, looped, no_default, half, bad_time };

// Puts /etc/login.conf into one state, whatever the previous row left there. A failed ASSERT here
// returns from this function alone, so the calling test still runs its row.
void put_conf(Conf conf)
{
    orvex::sandbox::remove_etc("login.conf");
    // Clears a directory or FIFO as well as a file, and accepts a path that is already gone. If
    // anything stayed, mkdir and mkfifo below would fail with EEXIST.
    std::filesystem::remove_all("/etc/login.conf");
    switch (conf) {
    case Conf::none:
        return;
    case Conf::classes:
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", kClasses));
        return;
    case Conf::directory:
        ASSERT_EQ(::mkdir("/etc/login.conf", 0755), 0);
        return;
    case Conf::fifo:
        // A plain blocking open of a FIFO for reading waits until a writer comes, and none does
        // here, so the row also needs both programs to answer without hanging.
        ASSERT_EQ(::mkfifo("/etc/login.conf", 0644), 0);
        return;
    case Conf::looped:
        // Each class takes in the other, so following tc= would go round without end; root, who is
        // in default, must get "no-class".
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:\\\n\t:tc=loop:\nloop:\\\n\t:tc=default:\n"));
        return;
    case Conf::no_default:
        // The file is well formed but lacks alice's "office" and has no default to fall back on.
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "night:\\\n\t:access-start=2200:access-end=0600:\n"));
        return;
    case Conf::half:
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:\\\n\t:access-start=0800:\n"));
        return;
    case Conf::bad_time:
        // The start has four characters but one is no digit; the end is valid, so the start alone
        // decides the answer.
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:\\\n\t:access-start=08h0:access-end=1700:\n"));
        return;
    }
}

TEST_F(PamTest, TheToolAndTheAccountPhaseGiveOneAnswer)
{
    login_service("login");
    ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd", kMasterPasswd));
    struct Case {
        const char *what;
        Conf conf;
        const char *user;
        // Seconds since the epoch, in UTC. From Wednesday 12:00, plus 5 hours is 17:00, the
        // excluded end; plus 2 days and 11 hours is Friday 23:00, inside bob's window; plus 2 days
        // less 9 hours is Friday 03:00, before that window has opened.
        long clock;
        bool allowed;
        // The tool's name for the deciding rule, matched in its text and its JSON. The module is
        // compared by its return code alone.
        const char *rule;
        bool stat_fails = false; // every stat of /etc/login.conf fails with EIO (its open does not)
    } cases[] = {
        {"no class database: nobody is shut out", Conf::none, "alice", kWednesdayNoon + 10 * kHour, true,
         "no-login-conf"},
        {"no class database, root", Conf::none, "root", kWednesdayNoon, true, "no-login-conf"},
        {"inside the window", Conf::classes, "alice", kWednesdayNoon, true, "inside-window"},
        {"at its end, which it excludes", Conf::classes, "alice", kWednesdayNoon + 5 * kHour, false,
         "outside-window"},
        {"before its start", Conf::classes, "alice", kWednesdayNoon - 4 * kHour - 60, false, "outside-window"},
        {"on a Saturday", Conf::classes, "alice", kWednesdayNoon + 3 * kDay, false, "day-not-admitted"},
        {"across midnight, the morning after Friday", Conf::classes, "bob", kWednesdayNoon + 3 * kDay - 9 * kHour,
         true, "inside-window"},
        {"across midnight, Friday morning", Conf::classes, "bob", kWednesdayNoon + 2 * kDay - 9 * kHour, false,
         "outside-window"},
        {"across midnight, Friday night", Conf::classes, "bob", kWednesdayNoon + 2 * kDay + 11 * kHour, true,
         "inside-window"},
        {"an account in no class is in default", Conf::classes, "root", kWednesdayNoon + 3 * kDay, true,
         "no-window"},
        {"a class database that is a directory", Conf::directory, "root", kWednesdayNoon, false,
         "login-conf-unreadable"},
        {"a class database that is a FIFO", Conf::fifo, "alice", kWednesdayNoon, false, "login-conf-unreadable"},
        {"a malformed class (a tc= loop)", Conf::looped, "root", kWednesdayNoon, false, "no-class"},
        {"no default for an unlisted class", Conf::no_default, "alice", kWednesdayNoon, false, "no-class"},
        {"half a window", Conf::half, "root", kWednesdayNoon, false, "half-window"},
        {"a time that is no hhmm", Conf::bad_time, "root", kWednesdayNoon, false, "malformed-time"},
        // A disk that fails to show the class database cannot tell that
        // there is none, nor what stands there.
        {"no class database, its stat failing", Conf::none, "alice", kWednesdayNoon, false,
         "login-conf-unreadable", true},
        {"inside the window, the stat failing", Conf::classes, "alice", kWednesdayNoon, false,
         "login-conf-unreadable", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_conf(c.conf);
        // Built afresh for each row, so the preload and path set for a failing stat do not reach
        // the next one.
        auto env = environment();
        if (c.stat_fails) {
            // Appended after a colon, so that libraries already preloaded stay in the list.
            env["LD_PRELOAD"] += std::string(":") + ORVEX_EIO_PRELOAD;
            env["ORVEX_EIO_STAT_PATH"] = "/etc/login.conf";
        }
        // The module gets its moment through this copy; the tool gets it from --at with the plain
        // environment, so an ignored --at is not hidden by a matching ORVEX_CLOCK.
        auto module_env = env;
        module_env["ORVEX_CLOCK"] = std::to_string(c.clock);
        const Result module = run({ORVEX_PAM_DRIVER, "--account", "login", c.user}, {}, module_env);
        // Comparing whole vectors also requires exactly one account result: a driver that printed
        // none fails the row.
        EXPECT_EQ(module.codes("account"), std::vector<int>{c.allowed ? kSuccess : kPermDenied}) << module.out
                                                                                                 << logged();
        const std::string at = "@" + std::to_string(c.clock);
        const Result shown = run({ORVEX_UI_UTIL_TOOL, "access", c.user, "--at", at}, {}, env);
        EXPECT_EQ(shown.status, c.allowed ? 0 : 1) << shown.out;
        // The newline before and the colon after pin the whole field, so a longer rule name that
        // begins the same does not match.
        EXPECT_TRUE(has(shown.out, std::string("\n  rule    ") + c.rule + ": ")) << shown.out;
        // The moment asked is the one shown.
        const Result json = run({ORVEX_UI_UTIL_TOOL, "access", c.user, "--at", at, "--json"}, {}, env);
        EXPECT_TRUE(has(json.out, std::string("\"rule\":\"") + c.rule + "\"")) << json.out;
        EXPECT_TRUE(has(json.out, std::string("\"allowed\":") + (c.allowed ? "true" : "false"))) << json.out;
    }
    // Leaves no class database behind for tests that run later.
    put_conf(Conf::none);
}

// --at reads UTC moments, and refuses what is none.
TEST_F(PamTest, TheToolsMomentIsUtc)
{
    ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd", kMasterPasswd));
    ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", kClasses));
    // Three spellings of one moment: with Z, without a zone but with seconds, and as epoch
    // seconds. All must print the same UTC time.
    for (const char *at : {"2026-05-06T12:00Z", "2026-05-06T12:00:00", "@1778068800"}) {
        SCOPED_TRACE(at);
        Result r = tool({"access", "alice", "--at", at});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "alice: login allowed at Wednesday 2026-05-06T12:00:00Z")) << r.out;
    }
    // 17:00 is the excluded end of alice's window: a valid moment that is denied, hence status 1
    // and not the 2 of a refused argument.
    EXPECT_EQ(tool({"access", "alice", "--at", "2026-05-06T17:00Z"}).status, 1);
    // Among these are a day February lacks, an hour past 23, a zone offset, a leading space and a
    // number too large for 64 bits.
    for (const char *bad : {"", "tomorrow", "2026-02-30T12:00", "2026-05-06 12:00", "2026-05-06T12:00+02",
                            "@-5", "@99999999999999999999", "2026-05-06T24:00", " 2026-05-06T12:00"}) {
        SCOPED_TRACE(bad);
        Result r = tool({"access", "alice", "--at", bad});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(has(r.out, "--at takes a moment")) << r.out;
    }
    orvex::sandbox::remove_etc("login.conf");
}

} // namespace
