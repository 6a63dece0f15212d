// tool_accounts_test.cpp - the admin tool ui-util as a program, its
// commands about a user's login window (access) and permission masks
// (perms), run over fixture accounts, classes and process files.
#include "json_reader.h"
#include "tool_runner.h"

#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvex::test;

namespace {

// ---- help and usage -------------------------------------------------------------

TEST_F(ToolTest, AccountsHelp)
{
    // The second case puts -h after a user name: help is still printed, and the user is not looked
    // up for it.
    const HelpCase cases[] = {
        {{"access", "--help"}, "usage: ui-util access USER [--at TIME] [--json]", {"UTC", "exit status", "3 USER is not"}},
        {{"perms", "alice", "-h"}, "usage: ui-util perms USER [--pid PID] [--has PERMISSIONS] [--perm-file PATH] [--env-file PATH] [--json]",
         {"--pid PID", "--has PERMISSIONS", "--perm-file PATH", "--env-file PATH", "1 not held"}},
    };
    expect_help(cases);
}

TEST_F(ToolTest, AccountsUsageErrorsExitTwo)
{
    // Each of these has to fail on the command line alone. 2147483648 is one more than a signed
    // 32-bit number can hold, "7x" has a digit followed by rubbish, " " names no permission at
    // all, and "--env-file=" attaches an empty value. --has is an option of perms, so access
    // refuses it.
    const std::vector<std::string> cases[] = {
        {"access"},
        {"access", "alice", "bob"},
        {"access", ""},
        {"access", "alice", "--has", "view"},
        {"perms"},
        {"perms", ""},
        {"perms", "alice", "--pid"},
        {"perms", "alice", "--pid", "-1"},
        {"perms", "alice", "--pid", "7x"},
        {"perms", "alice", "--pid", "2147483648"},
        {"perms", "alice", "--has", "view bogus"},
        {"perms", "alice", "--has", "View"},
        {"perms", "alice", "--has", " "},
        {"perms", "alice", "--perm-file", ""},
        {"perms", "alice", "--env-file="},
    };
    expect_usage_errors(cases);
}

// ---- accounts and classes ---------------------------------------------------------------

const char *const kDayCodes[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
// Both tables are indexed by tm_wday, where 0 is Sunday, so their order must stay the same.
const char *const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The present moment in UTC.  Within ten seconds of midnight it waits for
// the next day first, so that the day a test computes is the day the tool
// sees.
std::tm utc_today()
{
    time_t t = ::time(nullptr);
    // At 23:59:55 five seconds are left, so it sleeps for six and reads the clock again at about
    // 00:00:01. The extra second makes sure that midnight has passed. At 23:59:49 eleven are left
    // and it goes on at once.
    if (const int64_t left = 86400 - t % 86400; left <= 10) {
        ::sleep(static_cast<unsigned>(left + 1));
        t = ::time(nullptr);
    }
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

// Accounts in /etc/master.passwd, one for each login class of
// /etc/login.conf that a test asks about, the days and windows built around
// today's clock: the tool runs as a process of its own, with the real time.
class AccountsTest : public ToolTest {
protected:
    // Writes both files from one table, so that each class has an account of the same name. The
    // "notnow" window lies in the other half of the day: at 09:00 it is 1300 to 2300, at 15:00 it
    // is 0100 to 1100. Even at 11:59 its start is an hour away, so a test that runs for a while
    // does not slip into it.
    void SetUp() override
    {
        ToolTest::SetUp();
        // GTEST_SKIP() in the base class returns only from the base's SetUp(), so the skip has to
        // be checked here before anything is written to /etc.
        if (IsSkipped())
            return;
        today_ = utc_today();
        const int w = today_.tm_wday;
        // A window of some hours that does not hold the present hour.
        const std::string not_now = today_.tm_hour < 12 ? ":access-start=1300:access-end=2300:"
                                                        : ":access-start=0100:access-end=1100:";
        // "otherday" admits only tomorrow; the modulo takes Saturday (6) on to Sunday (0).
        // "startonly" has half a window, which refuses the login even though its start is
        // midnight. "badday" pairs an unknown day with a window that covers the whole day, so only
        // the day can be the reason for its refusal.
        const std::string classes[][2] = {
            {"open", ":perm=clear:"},
            {"today", std::string(":days.allow=") + kDayCodes[w] + ":"},
            {"otherday", std::string(":days.allow=") + kDayCodes[(w + 1) % 7] + ":"},
            {"badday", ":days.allow=Xx:access-start=0000:access-end=2400:"},
            {"allday", ":access-start=0000:access-end=2400:"},
            {"notnow", not_now},
            {"startonly", ":access-start=0000:"},
            {"staff", ":perm=view control:"},
            {"maint", ":perm=maintenance:"},
        };
        // The default class grants view, so a test can tell an account that really gets this
        // class's permissions from one that gets none.
        std::string conf = "default:\\\n\t:perm=view:\n";
        std::string passwd = "# name:password:uid:gid:class:change:expire:gecos:home:shell\n";
        // The nine classes take the ids 1001 to 1009, clear of the fixed ids from 1101 on that are
        // added below and in the tests.
        int uid = 1001;
        for (const auto &[name, fields] : classes) {
            conf += name + ":\\\n\t" + fields + "\n";
            passwd += name + ":*:" + std::to_string(uid) + ":" + std::to_string(uid) + ":" + name + ":0:0::/home/" +
                      name + ":/bin/sh\n";
            ++uid;
        }
        // These accounts have no class of their own name: "noclass" leaves the field empty and
        // "stray" names a class that login.conf lacks. "expired" belongs to staff, but its expire
        // field is 1000, a moment shortly after the start of 1970.
        passwd += "noclass:*:1101:1101::0:0::/home/noclass:/bin/sh\n"
                  "stray:*:1102:1102:nosuch:0:0::/home/stray:/bin/sh\n"
                  "expired:*:1103:1103:staff:0:1000::/home/expired:/bin/sh\n";
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", conf));
        ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd", passwd));
    }
    // Google Test calls this even when SetUp() skipped or failed, so the files may not be there.
    // The base class comes last, the reverse of the order in SetUp().
    void TearDown() override
    {
        orvex::sandbox::remove_etc("login.conf");
        orvex::sandbox::remove_etc("master.passwd");
        ToolTest::TearDown();
    }

    std::string today_name() const { return kDayNames[today_.tm_wday]; }

    // Taken once in SetUp(), so that the files written there and the answers expected in a test
    // speak of the same day.
    std::tm today_{};
};

// ---- access ---------------------------------------------------------------------------

TEST_F(AccountsTest, AccessAnswersWithItsStatusAndShowsWhatDecided)
{
    // The texts in `shown` are beginnings of lines, not whole lines; lines between them are
    // allowed.
    struct Case {
        std::string user;
        int status;
        std::vector<std::string> shown; // lines after the first, in order
    };
    const std::string tomorrow = kDayNames[(today_.tm_wday + 1) % 7];
    // The expected window of "notnow" stops at the opening quote because its hours depend on when
    // the test runs. "stray" is allowed like "noclass": a class that does not exist falls back to
    // default, and the output still shows the name that the account gave.
    const Case cases[] = {
        {"open", 0, {"  class   open", "  days    every day (no days.allow)",
                     "  window  the whole day (no access-start, no access-end)"}},
        {"today", 0, {"  days    " + today_name() + " (days.allow \"" + kDayCodes[today_.tm_wday] + "\")"}},
        {"otherday", 1, {"  days    " + tomorrow + " (days.allow \"" + kDayCodes[(today_.tm_wday + 1) % 7] + "\")"}},
        // An unknown day code admits no day, whatever the window.
        {"badday", 1, {"  days    none (days.allow \"Xx\")", "  window  access-start \"0000\", access-end \"2400\""}},
        {"allday", 0, {"  window  access-start \"0000\", access-end \"2400\""}},
        {"notnow", 1, {"  days    every day (no days.allow)", "  window  access-start \""}},
        {"startonly", 1, {"  window  access-start \"0000\", no access-end"}},
        {"noclass", 0, {"  class   default (the account names no class)"}},
        {"stray", 0, {"  class   default (the account names \"nosuch\")"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        Result r = run({"access", c.user});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.err, "");
        // The text stops after the "20" that begins the date, since the test cannot know the exact
        // time at which the tool read its clock.
        const std::string first = c.user + ": login " + (c.status == 0 ? "allowed" : "refused") + " now, " +
                                  today_name() + " 20";
        EXPECT_EQ(r.out.rfind(first, 0), 0u) << r;
        size_t at = 0;
        for (const std::string &line : c.shown) {
            // The leading newline ties the match to the start of a line. The next search begins
            // just past that newline, which enforces the order; after a miss the position stays,
            // so the remaining lines are still checked.
            size_t found = r.out.find("\n" + line, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << r;
            at = found == std::string::npos ? at : found + 1;
        }
    }
}

TEST_F(AccountsTest, AccessJsonReadsBack)
{
    Result r = run({"access", "today", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["user"].s, "today");
    EXPECT_TRUE(j["allowed"].b);
    EXPECT_EQ(j["weekday"].s, today_name());
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &today_);
    // The first eleven characters are the ten of the date and the "T" that separates it from the
    // time, which is left out of the comparison.
    EXPECT_EQ(j["time"].s.substr(0, 11), std::string(date) + "T") << j["time"].s;
    EXPECT_EQ(j["class"].s, "today");
    EXPECT_EQ(j["account_class"].s, "today");
    EXPECT_EQ(j["days_allow"].s, kDayCodes[today_.tm_wday]);
    ASSERT_EQ(j["days"].items.size(), 1u);
    EXPECT_EQ(j["days"].items[0].s, today_name());
    // A capability that the class does not set is null, not an empty string.
    EXPECT_EQ(j["access_start"].type, Json::null);
    EXPECT_EQ(j["access_end"].type, Json::null);

    r = run({"access", "noclass", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    j = parse_json(r.out);
    // The two fields differ here: "class" is the one that was applied, "account_class" is what the
    // account says, which is empty.
    EXPECT_EQ(j["class"].s, "default");
    EXPECT_EQ(j["account_class"].s, "");
    EXPECT_EQ(j["days_allow"].type, Json::null);
    EXPECT_EQ(j["days"].type, Json::null);

    r = run({"access", "badday", "--json"});
    ASSERT_EQ(r.status, 1) << r;
    j = parse_json(r.out);
    EXPECT_FALSE(j["allowed"].b);
    // An empty array means that days.allow is set and admits no day; null, as for "noclass" above,
    // means that there is no days.allow and no day is ruled out.
    EXPECT_EQ(j["days"].type, Json::array);
    EXPECT_TRUE(j["days"].items.empty());
    EXPECT_EQ(j["access_end"].s, "2400");
}

TEST_F(AccountsTest, AccessWithoutAClassOrAnAccount)
{
    // No class database at all (stock Debian): no class has a window, and
    // the login is allowed, as the account phase allows it.
    orvex::sandbox::remove_etc("login.conf");
    Result r = run({"access", "open"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("\n  class   none (no /etc/login.conf)"), std::string::npos) << r;
    EXPECT_NE(r.out.find("\n  rule    no-login-conf: "), std::string::npos) << r;
    r = run({"access", "open", "--json"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["class"].type, Json::null);
    EXPECT_EQ(parse_json(r.out)["rule"].s, "no-login-conf");

    r = run({"access", "nosuchuser"});
    // Status 3 keeps an unknown user apart from a refused login, which is status 1, so that a
    // script does not take one for the other.
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ui-util access: nosuchuser is not in the password database\n");
    EXPECT_EQ(run({"access", "nosuchuser", "--json"}).status, 3);
}

TEST_F(AccountsTest, AccessSaysWhyALoginIsRefused)
{
    // The present content is read back and written again with more at its end, so the classes and
    // accounts from SetUp() remain usable in the cases below.
    orvex::sandbox::write_etc("login.conf", read_file("/etc/login.conf") +
                                                "badtime:\\\n\t:access-start=08h0:access-end=1700:\n"
                                                "endonly:\\\n\t:access-end=1700:\n");
    orvex::sandbox::write_etc("master.passwd", read_file("/etc/master.passwd") +
                                                   "badtime:*:1201:1201:badtime:0:0::/home/b:/bin/sh\n"
                                                   "endonly:*:1202:1202:endonly:0:0::/home/e:/bin/sh\n");
    // The message names today, the day that was turned down, and not the day that the class would
    // admit.
    const std::string tomorrow_not_today = today_name() + " is not a day that days.allow admits";
    struct Case {
        std::string user, why;
    };
    // Both halves of a window are needed, so either one alone is malformed, and so is a time with
    // a letter among its digits. The text for "notnow" begins after the clock time, which changes
    // from run to run.
    const Case cases[] = {
        {"otherday", tomorrow_not_today},
        {"badday", "days.allow \"Xx\" admits no day"},
        {"notnow", " UTC on " + today_name() + " is outside the window "},
        {"startonly", "the window is malformed: the class has access-start but no access-end"},
        {"endonly", "the window is malformed: the class has access-end but no access-start"},
        {"badtime", "the window is malformed: \"08h0\" is not a time hhmm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        Result r = run({"access", c.user});
        EXPECT_EQ(r.status, 1) << r;
        // The search for the reason starts at the rule line, so the days and window lines above
        // it, which quote the same values, cannot satisfy it.
        const size_t why = r.out.find("\n  rule    ");
        ASSERT_NE(why, std::string::npos) << r;
        EXPECT_NE(r.out.find(c.why, why), std::string::npos) << r;
        r = run({"access", c.user, "--json"});
        EXPECT_NE(parse_json(r.out)["reason"].s.find(c.why), std::string::npos) << r;
    }
    // An allowed login has no reason to give, and the field is then null rather than absent.
    Result r = run({"access", "open", "--json"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["reason"].type, Json::null);
    EXPECT_EQ(run({"access", "open"}).out.find("why"), std::string::npos);
}

// A password database that cannot be read is no answer: the commands fail
// rather than call the user unknown.
TEST_F(AccountsTest, AnUnreadablePasswordDatabaseFails)
{
    // Mode 0 alone would not stop root, who may override file modes; the tool has to run without
    // those capabilities for the read to fail.
    ASSERT_EQ(::chmod("/etc/master.passwd", 0), 0);
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // access already uses 3 for an unknown user, so a failed read is 4 there; perms reports it
    // with 3. Neither may be 1, which would read as "refused" or "not held".
    const Case cases[] = {{{"access", "open"}, 4}, {{"perms", "staff", "--has", "view"}, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(c.args, unprivileged);
        // 125 comes from the child in run_tool() before the tool starts, so nothing after it would
        // say anything about the tool.
        ASSERT_NE(r.status, 125) << "cannot drop the file privileges";
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ui-util " + c.args[0] + ": cannot read the password database: Permission denied\n");
    }
}

// ---- perms ----------------------------------------------------------------------------

constexpr const char *kPermFile = "/var/db/perms-7";
constexpr const char *kEnvFile = "/var/db/env-7";

TEST_F(AccountsTest, PermsShowsTheLocalMaskOfTheClass)
{
    // view brings configure with it, control configure-control.
    Result r = run({"perms", "staff"});
    EXPECT_EQ(r.status, 0) << r;
    // Each permission's bit is its place in the list of valid names, counted from 0: configure 0,
    // configure-control 1, view 2 and control 6 give 1 + 2 + 4 + 64 = 0x47. With no --pid the
    // process is shown as 0 and the remote mask is empty.
    EXPECT_EQ(r.out, "user      staff (class staff)\n"
                     "process   0\n"
                     "local     0x0000000000000047  configure configure-control view control\n"
                     "remote    0x0000000000000000  none\n"
                     "combined  0x0000000000000047  configure configure-control view control\n");
    EXPECT_EQ(r.err, "");

    // An expired account has no local permissions, an unknown one none
    // either, and without a process whose grant could count it is no
    // answer (as with access); an account that names no class opens
    // "default", which is not its class, and has none either.
    for (const char *user : {"expired", "nosuchuser"}) {
        // Giving --pid 0 outright is not the same as leaving it out, although both show process 0:
        // with it an unknown user gets empty masks and status 0, without it status 3.
        r = run({"perms", user, "--pid", "0"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(std::string(user) + " (no account, or an expired one)\n"), std::string::npos) << r;
        EXPECT_NE(r.out.find("local     0x0000000000000000  none\n"), std::string::npos) << r;
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"perms", "nosuchuser"}, {"perms", "nosuchuser", "--has", "view"}, {"perms", "nosuchuser", "--json"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 3) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("ui-util perms: nosuchuser is not in the password database", 0), 0u) << r;
    }
    // An expired account is still in the database, so it gets an answer even without --pid.
    EXPECT_EQ(run({"perms", "expired"}).status, 0);
    r = run({"perms", "noclass"});
    EXPECT_NE(r.out.find("noclass (the account names no class)\n"), std::string::npos) << r;
    // The default class grants view in this fixture, so an empty mask shows that its permissions
    // were not handed to the account.
    EXPECT_NE(r.out.find("local     0x0000000000000000  none\n"), std::string::npos) << r;
}

TEST_F(AccountsTest, PermsReadsTheGrantOfTheProcessAndJsonReadsBack)
{
    // clear is bit 11 and shell bit 13, so the grant is 0x800 + 0x2000 = 0x2800, and joined with
    // the local 0x47 it makes 0x2847. The file names shell first, but the output lists permissions
    // by bit, so clear comes first.
    write_file(kPermFile, "user-permissions \"shell clear\"\n");
    Result r = run({"perms", "staff", "--pid", "7", "--perm-file", kPermFile, "--json"});
    ASSERT_EQ(r.status, 0) << r;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["user"].s, "staff");
    EXPECT_EQ(j["class"].s, "staff");
    EXPECT_EQ(j["pid"].n, 7);
    // Joins the names in the order of the array, so the comparisons below check the order as well
    // as the content.
    auto names = [](const Json &mask) {
        std::string out;
        for (const Json &n : mask["permissions"].items)
            out += (out.empty() ? "" : " ") + n.s;
        return out;
    };
    EXPECT_EQ(j["local"]["mask"].s, "0x0000000000000047");
    EXPECT_EQ(names(j["local"]), "configure configure-control view control");
    EXPECT_EQ(j["remote"]["mask"].s, "0x0000000000002800");
    EXPECT_EQ(names(j["remote"]), "clear shell");
    EXPECT_EQ(j["combined"]["mask"].s, "0x0000000000002847");
    EXPECT_EQ(names(j["combined"]), "configure configure-control view control clear shell");
    // Without --has the key is missing altogether, and looking it up throws; it is not a null like
    // the class of an unknown user.
    EXPECT_THROW(j["has"], std::runtime_error);

    // A user the database lacks: the grant alone.
    r = run({"perms", "nosuchuser", "--pid", "7", "--perm-file", kPermFile, "--json"});
    ASSERT_EQ(r.status, 0) << r;
    j = parse_json(r.out);
    EXPECT_EQ(j["class"].type, Json::null);
    EXPECT_EQ(j["local"]["mask"].s, "0x0000000000000000");
    EXPECT_TRUE(j["local"]["permissions"].items.empty());
    EXPECT_EQ(j["combined"]["mask"].s, "0x0000000000002800");
}

TEST_F(AccountsTest, PermsHasAnswersWithTheLibrarysTest)
{
    write_file(kPermFile, "user-permissions \"shell\"\n");
    struct Case {
        std::string user, has, local_user; // local_user: the environment file's, if any
        int status;
    };
    // Each mask is tested on its own: "view shell" fails for staff because the local 0x47 lacks
    // shell and the remote 0x2000 lacks view, although the combined mask holds both. Permissions
    // of the environment's local user count beside those of the user named on the command line, so
    // maint passes for view through staff.
    const Case cases[] = {
        {"staff", "view", "", 0},       // held locally
        {"staff", "shell", "", 0},      // held remotely
        {"staff", "view shell", "", 1}, // one each way: neither mask holds both
        {"staff", "maintenance", "", 1},
        {"staff", "maintenance", "maint", 0}, // the environment's local user counts
        {"maint", "view", "staff", 0},
        {"nosuchuser", "shell", "", 0},
        {"nosuchuser", "view", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user + " --has '" + c.has + "' local-user '" + c.local_user + "'");
        std::vector<std::string> args = {"perms", c.user, "--pid", "7", "--perm-file", kPermFile, "--has", c.has};
        // The file of an earlier case may still be there, but it has no effect on a case that does
        // not pass --env-file.
        if (!c.local_user.empty()) {
            write_file(kEnvFile, "local-user " + c.local_user + "\n");
            args.insert(args.end(), {"--env-file", kEnvFile});
        }
        Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.err, "");
        const std::string last = "has       " + c.has + ": " + (c.status == 0 ? "yes" : "no") + "\n";
        // The subtraction below would wrap round if the output were shorter than the expected
        // line, and substr() would throw.
        ASSERT_GE(r.out.size(), last.size()) << r;
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r;

        // The same command is run again as JSON, which must agree in its status and repeat the
        // permissions as they were typed.
        args.push_back("--json");
        r = run(args);
        EXPECT_EQ(r.status, c.status) << r;
        Json j = parse_json(r.out);
        EXPECT_EQ(j["has"]["permissions"].s, c.has);
        EXPECT_EQ(j["has"]["held"].b, c.status == 0);
    }
}

TEST_F(AccountsTest, PermsHasNamesTheUnknownPermissionAndTheValidOnes)
{
    const std::string valid = "the permissions are: configure configure-control view view-configuration admin trace "
                              "control admin-control interface-control routing-control security-control clear "
                              "maintenance shell all\n";
    struct Case {
        std::string has, named;
    };
    // Only the name at fault is reported, not the whole argument. Names are matched with their
    // case, and a tab separates them just as a space does.
    const Case cases[] = {{"view bogus shell", "bogus"}, {"View", "View"}, {"shell\tx-y", "x-y"}};
    for (const Case &c : cases) {
        Result r = run({"perms", "staff", "--has", c.has});
        EXPECT_EQ(r.status, 2) << r;
        // Only the beginning of the message is compared, so more text may follow the list of
        // names.
        EXPECT_EQ(r.err.rfind("ui-util perms: --has: '" + c.named + "' is not a permission; " + valid, 0), 0u) << r;
    }
}

TEST_F(AccountsTest, PermsReportsAnInvalidGrantOnceToTheOperatorAndTheLog)
{
    // The unknown name is dropped and the rest of the grant still counts, which is why --has shell
    // succeeds with the remote mask 0x2000.
    write_file(kPermFile, "user-permissions \"shell bogus\"\n");
    Result r = run({"perms", "staff", "--pid", "7", "--perm-file", kPermFile, "--has", "shell"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "ui-util: UI_INVALID_REMOTE_PERMISSION: invalid permissions from authorization server: bogus\n");
    EXPECT_NE(r.out.find("remote    0x0000000000002000  shell\n"), std::string::npos) << r;

    std::vector<std::string> lines;
    std::istringstream log(logged());
    // Each line is cut after its first closing bracket, which leaves the priority and the
    // structured part. In a line without one, find() gives npos, adding 1 makes it 0, and an empty
    // string is kept, so a stray line still breaks the comparison.
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(0, line.find(']') + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "7 [UI_PERMS_DEBUG function-name=\"ddl_local_perms\" permission-type=\"Local permbits\" "
                         "permission-bits=\"47\"]",
                         "35 [UI_INVALID_REMOTE_PERMISSION permission-name=\"bogus\"]",
                         "39 [UI_PERMS_DEBUG function-name=\"ddl_remote_perms\" permission-type=\"Remote permbits\" "
                         "permission-bits=\"2000\"]",
                     }))
        << logged();
}

TEST_F(AccountsTest, PermsFailsOnAFileItCannotRead)
{
    ASSERT_EQ(mkdir("/var/db/dir", 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // One case has no file at all, the other a path that exists but cannot be read as a file; each
    // message carries the system's own reason.
    const Case cases[] = {
        {{"--perm-file", "/var/db/none"}, "cannot read /var/db/none: No such file or directory"},
        {{"--env-file", "/var/db/dir"}, "cannot read /var/db/dir: Is a directory"},
    };
    for (const Case &c : cases) {
        // staff holds view through its class, so the answer would be yes without the file. Status
        // 3 and the empty output show that a file named on the command line is never passed over
        // in silence.
        std::vector<std::string> args = {"perms", "staff", "--pid", "7", "--has", "view"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 3) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ui-util perms: " + c.err + "\n");
    }
}

} // namespace
