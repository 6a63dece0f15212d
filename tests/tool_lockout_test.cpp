// tool_lockout_test.cpp - the admin tool ui-util as a program, its
// lock-out store commands and what is common to every command: help and
// usage errors, the lock-out cycle, its output and JSON read back, where
// its events go, the demo, and a store it may not open.
#include "json_reader.h"
#include "orvex-ui-util.h"
#include "store_lines.h"
#include "real_root.h"
#include "tool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace orvex::test;

namespace {

// ---- help and usage -------------------------------------------------------------

TEST_F(ToolTest, HelpOnEveryLevel)
{
    // The row for fail asks for help after a user name has been given, so --help must win over a
    // command line that would otherwise record a failed login.
    const HelpCase cases[] = {
        {{"--help"}, "usage: ui-util COMMAND", {"lockout", "access", "perms", "demo"}},
        {{"lockout", "-h"}, "usage: ui-util lockout COMMAND", {"list", "count", "check", "fail", "lock", "unlock", "reset", "Durations take a unit"}},
        {{"lockout", "list", "--help"}, "usage: ui-util lockout list [--json]", {"--json"}},
        {{"lockout", "count", "--help"}, "usage: ui-util lockout count [--json]", {"--json"}},
        {{"lockout", "check", "--help"}, "usage: ui-util lockout check USER", {"exit status", "--no-expire", "Only looks, and changes nothing"}},
        {{"lockout", "fail", "alice", "--help"}, "usage: ui-util lockout fail USER", {"--deny N", "--unlock-time DURATION", "default 3", "default 10m", "90s, 15m, 2h, 1d", "never", "minutes"}},
        {{"lockout", "lock", "--help"}, "usage: ui-util lockout lock USER DURATION", {"90s, 15m, 2h, 1d", "never", "bare number of minutes", "rounded up"}},
        {{"lockout", "unlock", "--help"}, "usage: ui-util lockout unlock USER | --all", {"--all", "leaves the counts", "reset --all"}},
        {{"lockout", "reset", "--help"}, "usage: ui-util lockout reset USER | --all", {"--all", "faillock --reset", "every stored count", "leaves nothing"}},
        {{"demo", "--help"}, "usage: ui-util demo", {"sandbox"}},
    };
    expect_help(cases);
}

TEST_F(ToolTest, UsageErrorsExitTwoAndLeaveTheStoreAlone)
{
    // 2147483648 is INT32_MAX + 1, the first bare number of minutes that parse_duration refuses;
    // 2147483647 is still taken, as ALockShowsItsRealUnlockTime shows. A user together with --all
    // is refused rather than one of them being ignored, and an empty user name is an error of
    // usage, not an account without a lock.
    const std::vector<std::string> cases[] = {
        {},
        {"bogus"},
        {"lockout"},
        {"lockout", "bogus"},
        {"lockout", "--json"},
        {"lockout", "list", "extra"},
        {"lockout", "list", "--bogus"},
        {"lockout", "count", "--json=yes"},
        {"lockout", "check"},
        {"lockout", "check", "a", "b"},
        {"lockout", "check", ""},
        {"lockout", "fail", "alice", "--deny"},
        {"lockout", "fail", "alice", "--deny", "0"},
        {"lockout", "fail", "alice", "--deny", "3x"},
        {"lockout", "fail", "alice", "--unlock-time", "-1"},
        {"lockout", "fail", "alice", "--unlock-time", "15x"},
        {"lockout", "fail", "alice", "--unlock-time", "1h30m"},
        {"lockout", "fail", "alice", "--unlock-time", ""},
        {"lockout", "fail", "alice", "--json"},
        {"lockout", "lock", "bob"},
        {"lockout", "lock", "bob", "ten"},
        {"lockout", "lock", "bob", "-5"},
        {"lockout", "lock", "bob", "2147483648"},
        {"lockout", "lock", "bob", "-5m"},
        {"lockout", "lock", "bob", "1.5h"},
        {"lockout", "lock", "bob", "5 m"},
        {"lockout", "lock", "bob", "Never"},
        {"lockout", "lock", "", "5"},
        {"lockout", "unlock"},
        {"lockout", "unlock", "bob", "--all"},
        {"lockout", "unlock", "--all=1"},
        {"lockout", "reset"},
        {"lockout", "reset", "bob", "--all"},
        {"lockout", "reset", ""},
        {"lockout", "reset", "--all=1"},
    };
    expect_usage_errors(cases);
}

// ---- the cycle --------------------------------------------------------------------

TEST_F(ToolTest, FailCountsAndLocksAtTheDefaultThreshold)
{
    // One account is taken through the whole cycle against the same store, so each step depends on
    // the count and the lock left by the steps before it.
    Result r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice: 1 failed login (locked out at 3)\n");
    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.out, "alice: 2 failed logins (locked out at 3)\n");
    // check answers by its exit status: 0 for not locked out, 1 for locked out, and 3 where it
    // cannot tell. Two failures are still below the threshold of 3.
    EXPECT_EQ(run({"lockout", "check", "alice"}).status, 0);

    // The third failure reaches the threshold and locks. The exit status stays 0, because
    // recording the failure worked; the lock is told in the text alone.
    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    // rfind with position 0 compares only at the start, so this is a "starts with" test. The text
    // stops at the century, since the rest of the time depends on the clock.
    EXPECT_EQ(r.out.rfind("alice: 3 failed logins: locked out until 20", 0), 0u) << r;
    EXPECT_NE(r.out.find("Z (10 minutes left)\n"), std::string::npos) << r;

    // --json changes the form of the answer and not the exit status, so a script can use either.
    r = run({"lockout", "check", "alice", "--json"});
    EXPECT_EQ(r.status, 1) << r;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["user"].s, "alice");
    EXPECT_TRUE(j["locked"].b);
    // The default length of 10 minutes is 10 * 60 = 600 seconds between the two stored times,
    // however long the run itself took.
    EXPECT_EQ(j["unlock_epoch"].n - j["lock_epoch"].n, 600);
    // The minutes left are rounded up, so a second or two lost between the runs does not show:
    // with 599 seconds left, (599 + 59) / 60 is still 10.
    EXPECT_EQ(j["minutes_left"].n, 10);
    // The lock was set by an earlier run of the tool, so its time is compared with the clock here
    // within a margin of 5 seconds.
    EXPECT_LE(std::abs(j["lock_epoch"].n - now()), 5);

    r = run({"lockout", "check", "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("alice is locked out until 20", 0), 0u) << r;
    EXPECT_NE(r.out.find("Z (10 minutes left)\n"), std::string::npos) << r;
    // count gives the number of accounts locked out, not of failures: alice has three failures and
    // counts as 1.
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    // Failing on while locked counts on and keeps the lock as it is.
    r = run({"lockout", "fail", "alice"});
    // A failure during a lock is recorded as the fourth one and reported with exit status 0. The
    // number of locks stays 1, so no second lock was added for the same user.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("alice: 4 failed logins: already locked out until", 0), 0u) << r;
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    // unlock must remove the count along with the lock. If the count of 4 stayed, the next failure
    // would be the fifth and would lock alice out again at once; instead it is reported as the
    // first.
    r = run({"lockout", "unlock", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice is unlocked\n");
    EXPECT_EQ(run({"lockout", "check", "alice"}).status, 0);
    EXPECT_EQ(run({"lockout", "fail", "alice"}).out, "alice: 1 failed login (locked out at 3)\n");
}

TEST_F(ToolTest, FailTakesThresholdAndLength)
{
    // The two options are given in both forms, --deny=1 with an equals sign and --unlock-time 2 as
    // two words. With a threshold of 1 the first failure already locks, and the bare 2 means
    // minutes, hence the 120 seconds checked below.
    Result r = run({"lockout", "fail", "bob", "--deny=1", "--unlock-time", "2"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("bob: 1 failed login: locked out until 20", 0), 0u) << r;
    EXPECT_NE(r.out.find("Z (2 minutes left)\n"), std::string::npos) << r;
    Json j = parse_json(run({"lockout", "list", "--json"}).out);
    ASSERT_EQ(j["locks"].items.size(), 1u);
    EXPECT_EQ(j["locks"].items[0]["user"].s, "bob");
    EXPECT_EQ(j["locks"].items[0]["unlock_epoch"].n - j["locks"].items[0]["lock_epoch"].n, 120);
}

// check only looks; the next failed login is what drops a lock that has
// run out, with its count, as a login program's failure does.
TEST_F(ToolTest, TheNextFailureDropsALockThatHasRunOut)
{
    // alice's lock ran out a while ago; bob's is in force.
    write_file(kLocks, lock_line("alice", 100, 200) + lock_line("bob", 100, kFuture));
    // alice's old count of 5 is above the default threshold of 3. If it outlived the lock that ran
    // out, her next failure would lock her out at once, which the last step of this test would
    // show.
    write_file(kAttempts, count_line("alice", 5) + count_line("bob", 3));
    // list and count look at the unlock time and not just at the lines stored: alice's line is in
    // the file, yet she is not listed and bob alone makes the count 1.
    EXPECT_EQ(run({"lockout", "list"}).out.find("alice"), std::string::npos);
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    // check reports the stale lock but leaves it, so the lock file must still be the same byte for
    // byte. Removing it is left to a command that changes the store.
    Result r = run({"lockout", "check", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice is not locked out (a lock that has run out is still stored)\n");
    EXPECT_EQ(read_file(kLocks), lock_line("alice", 100, 200) + lock_line("bob", 100, kFuture));

    // The order inside this one run matters: the stale lock and its count of 5 go first, then the
    // new failure is counted from 1. alice's line now follows bob's because the old one was
    // removed and a new one added at the end.
    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.out, "alice: 1 failed login (locked out at 3)\n") << r;
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 100, kFuture));
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 3) + count_line("alice", 1));
}

TEST_F(ToolTest, LockKeepsALockInForce)
{
    // The second request asks for 20 minutes while the lock of 10 is in force. It neither
    // lengthens nor replaces that lock, and it still exits with 0, since the account is locked out
    // as the operator wanted.
    Result r = run({"lockout", "lock", "bob", "10"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("bob is locked out until 20", 0), 0u) << r;
    EXPECT_NE(r.out.find("Z (10 minutes left)\n"), std::string::npos) << r;
    // The file's bytes are kept for the comparison at the end. The answer's text alone would not
    // show a rewritten unlock time.
    const std::string before = read_file(kLocks);
    r = run({"lockout", "lock", "bob", "20"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("bob is already locked out until ", 0), 0u) << r;
    EXPECT_EQ(read_file(kLocks), before);
}

TEST_F(ToolTest, UnlockAllClearsLocksAndCounts)
{
    // carol has a count but no lock. unlock --all works through the locked accounts, so her line
    // is the one that must be left in the counter file.
    write_file(kLocks, lock_line("alice", 100, kFuture) + lock_line("bob", 100, kFuture));
    write_file(kAttempts, count_line("alice", 3) + count_line("bob", 4) + count_line("carol", 1));
    Result r = run({"lockout", "unlock", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "all accounts are unlocked\n");
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(read_file(kAttempts), count_line("carol", 1));

    // With the locks gone, the second run finds nothing to unlock and says so with exit status 0,
    // although carol's count is still stored.
    r = run({"lockout", "unlock", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "no account was locked out\n");
}

// reset forgets what unlock --all leaves: the counts of users with
// failures but no lock.
TEST_F(ToolTest, ResetForgetsEveryCount)
{
    write_file(kLocks, lock_line("alice", 100, kFuture) + lock_line("bob", 100, 200));
    write_file(kAttempts, count_line("alice", 3) + count_line("carol", 2) + count_line("dave", 1));
    Result r = run({"lockout", "reset", "carol"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "carol was not locked out; its 2 failed logins forgotten\n");
    EXPECT_EQ(read_file(kAttempts), count_line("alice", 3) + count_line("dave", 1));

    r = run({"lockout", "reset", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "all accounts are reset: locks removed, failed logins of 2 users forgotten\n");
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(read_file(kAttempts), "");
    EXPECT_EQ(run({"lockout", "attempts"}).out, "no failed logins are recorded\n");

    write_file(kAttempts, count_line("eve", 1));
    r = run({"lockout", "reset", "--all"});
    EXPECT_EQ(r.out, "all accounts are reset: no lock stored, failed logins of 1 user forgotten\n") << r;
    EXPECT_EQ(read_file(kAttempts), "");

    // A line whose key does not decode back whole cannot be asked for by
    // name; reset --all forgets every count in one call of the store, that
    // one too.  A line outside the format stays as it is.
    const std::string odd = count_line(std::string(127, '\x80'), 2);
    write_file(kAttempts, count_line("eve", 1) + odd + "x|not a count\n");
    r = run({"lockout", "reset", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "all accounts are reset: no lock stored, failed logins of 2 users forgotten\n") << r;
    EXPECT_EQ(read_file(kAttempts), "x|not a count\n");
}

TEST_F(ToolTest, AnEmptyStoreIsAnOrdinaryAnswer)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // These answers are compared whole, and standard error must be empty: an empty store is no
    // cause for a warning. The rows include unlock and reset, for which having nothing to do is a
    // success too.
    const Case cases[] = {
        {{"lockout", "list"}, 0, "no accounts are locked out\n"},
        {{"lockout", "list", "--json"}, 0, "{\"locks\":[]}\n"},
        {{"lockout", "count"}, 0, "0\n"},
        {{"lockout", "count", "--json"}, 0, "{\"count\":0}\n"},
        {{"lockout", "check", "bob"}, 0, "bob is not locked out\n"},
        {{"lockout", "check", "bob", "--json"}, 0, "{\"user\":\"bob\",\"locked\":false,\"expired_lock_stored\":false}\n"},
        {{"lockout", "unlock", "bob"}, 0, "bob was not locked out\n"},
        {{"lockout", "unlock", "--all"}, 0, "no account was locked out\n"},
        {{"lockout", "reset", "bob"}, 0, "bob had no lock and no failed logins\n"},
        {{"lockout", "reset", "--all"}, 0, "nothing to reset: no lock and no failed login was stored\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        SCOPED_TRACE(c.out);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // Neither the looks nor the changes that found nothing to do may leave an empty lock file
    // behind.
    EXPECT_FALSE(file_exists(kLocks));
}

// ---- output -------------------------------------------------------------------------

// A line of an aligned listing: each cell with the terminal column it starts
// at (one per character), cells being two blanks or more apart.
struct Cell {
    // Counted in characters and not in bytes, so that a name with an accent can be compared with
    // the header's columns.
    size_t column;
    std::string text;
};

// Splits one line of a listing at runs of two or more blanks. For "al  3" it gives {0, "al"} and
// {4, "3"}: the two letters advance the column to 2, the two blanks to 4. A single blank stays
// inside its cell, so "FAILED LOGINS" is one cell.
std::vector<Cell> cells_of(const std::string &line)
{
    std::vector<Cell> cells;
    size_t column = 0;
    for (size_t i = 0; i < line.size();) {
        // A run of blanks is skipped as a whole, but its width still counts towards the column.
        // Without that, the next cell would be placed too far left.
        if (line.compare(i, 2, "  ") == 0) {
            while (i < line.size() && line[i] == ' ')
                ++i, ++column;
            continue;
        }
        // A cell begins at the first text of the line or right after two blanks. Any other
        // character, a single blank included, belongs to the cell that is open.
        if (cells.empty() || (i >= 2 && line.compare(i - 2, 2, "  ") == 0))
            cells.push_back({column, ""});
        cells.back().text += line[i];
        // UTF-8 continuation bytes have the form 10xxxxxx and take no column of their own.
        // "jos\xc3\xa9" is five bytes but advances the column by four, because 0xa9 is not
        // counted.
        column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        ++i;
    }
    return cells;
}

// Takes only lines that end in a newline: "a\nb\n" gives "a" and "b", and text after the last
// newline is left out. An unfinished last line therefore shows up in the tests as a missing line.
std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    return lines;
}

// The row of list's output whose first cell is `shown`, as its cells' texts.
std::vector<std::string> list_row(const std::string &out, const std::string &shown)
{
    for (const std::string &line : lines_of(out)) {
        std::vector<Cell> cells = cells_of(line);
        // The whole cell must match, so looking for "al" does not find a row for "alice". The
        // first matching row is taken.
        if (!cells.empty() && cells[0].text == shown) {
            std::vector<std::string> texts;
            for (const Cell &c : cells)
                texts.push_back(c.text);
            return texts;
        }
    }
    // No row starts with that cell. Tests that ask for five cells tell this empty result apart
    // from a row that was found.
    return {};
}

TEST_F(ToolTest, ListIsAlignedWithTheCountsAndLocksWithoutEnd)
{
    const std::string cut = std::string(64, 'x') + "-tail";
    write_file(kLocks, lock_line("al", 100, kFuture) + lock_line("a-much-longer-name", 1000, INT32_MAX) +
                           lock_line("jos\xc3\xa9", 100, kFuture) + lock_line(cut, 100, kFuture));
    write_file(kAttempts, count_line("al", 3) + count_line("a-much-longer-name", 7) + count_line(cut, 2) +
                              count_line("unlocked", 1));
    // The last failure of al as the PAM module recorded it (from a host
    // whose name holds an escape sequence), and an older one.
    write_file("/var/db/login-failures", key("al") + "|1767225000|sshd|old|ssh\n" + key("al") +
                                             "|1767225600|sshd|%1B]0;x|ssh\n");
    Result r = run({"lockout", "list"});
    EXPECT_EQ(r.status, 0) << r;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r;
    // Every column starts at the same place on every line, whatever the
    // name's length in bytes or characters.
    const std::vector<Cell> header = cells_of(lines[0]);
    ASSERT_EQ(header.size(), 7u) << lines[0];
    EXPECT_EQ(header[0].text, "USER");
    EXPECT_EQ(header[4].text, "FAILED LOGINS");
    EXPECT_EQ(header[5].text, "LAST FAILURE");
    EXPECT_EQ(header[6].text, "SOURCE");
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        const std::vector<Cell> cells = cells_of(line);
        ASSERT_EQ(cells.size(), header.size());
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_EQ(cells[i].column, header[i].column) << cells[i].text;
    }
    const std::string left = std::to_string((kFuture - now() + 59) / 60) + " minutes";
    std::vector<std::string> al = list_row(r.out, "al");
    ASSERT_EQ(al.size(), 7u) << r;
    EXPECT_EQ(al[1], "1970-01-01T00:01:40Z");
    EXPECT_EQ(al[2], "2033-05-18T03:33:20Z");
    EXPECT_EQ(al[4], "3");
    EXPECT_EQ(al[5], "2026-01-01T00:00:00Z");
    EXPECT_EQ(al[6], "\\x1b]0;x");
    EXPECT_EQ(list_row(r.out, "a-much-longer-name"),
              (std::vector<std::string>{"a-much-longer-name", "1970-01-01T00:16:40Z", "no end", "no end", "7", "-",
                                        "-"}));
    EXPECT_EQ(list_row(r.out, "jos\xc3\xa9")[4], "0");
    EXPECT_EQ(list_row(r.out, cut.substr(0, 64) + "[cut]")[4], "?"); // its count is under the whole name
    EXPECT_EQ(r.out.find("unlocked"), std::string::npos);

    const Json j = parse_json(run({"lockout", "list", "--json"}).out);
    const auto &locks = j["locks"].items;
    ASSERT_EQ(locks.size(), 4u);
    EXPECT_EQ(locks[0]["failed_logins"].n, 3);
    EXPECT_EQ(locks[0]["last_failure"]["time"].s, "2026-01-01T00:00:00Z");
    EXPECT_EQ(locks[0]["last_failure"]["epoch"].n, 1767225600);
    EXPECT_EQ(locks[0]["last_failure"]["service"].s, "sshd");
    EXPECT_EQ(locks[0]["last_failure"]["host"].s, "\x1b]0;x");
    EXPECT_EQ(locks[0]["last_failure"]["tty"].s, "ssh");
    EXPECT_EQ(locks[1]["last_failure"].type, Json::null);
    EXPECT_EQ(locks[1]["failed_logins"].n, 7);
    EXPECT_EQ(locks[1]["unlock_epoch"].type, Json::null);
    EXPECT_EQ(locks[1]["unlock_time"].type, Json::null);
    EXPECT_EQ(locks[1]["minutes_left"].type, Json::null);
    EXPECT_EQ(locks[1]["lock_epoch"].n, 1000);
    EXPECT_EQ(locks[2]["failed_logins"].n, 0);
    EXPECT_EQ(locks[3]["failed_logins"].type, Json::null);

    r = run({"lockout", "check", "a-much-longer-name"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "a-much-longer-name is locked out with no end\n");
    const Json c = parse_json(run({"lockout", "check", "a-much-longer-name", "--json"}).out);
    EXPECT_EQ(c["unlock_epoch"].type, Json::null);
    EXPECT_EQ(c["minutes_left"].type, Json::null);
}

TEST_F(ToolTest, ListShowsTheLocksInForceInUtcAndEscapesNames)
{
    const std::string hostile = "e\x1b[2Jvil\"\\";
    const std::string not_utf8 = "x\xff";
    write_file(kLocks, lock_line("alice", 100, kFuture) + lock_line("old", 100, 200) +
                           lock_line(hostile, 1000, kFuture) + lock_line(not_utf8, 1000, kFuture));
    // The times are UTC whatever the local zone.
    RunOptions far_east;
    far_east.env = {{"TZ", "JST-9"}};

    Result r = run({"lockout", "list"}, far_east);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a control byte reached the terminal";
    EXPECT_EQ(r.out.find("old"), std::string::npos) << "an expired lock was listed";
    ASSERT_EQ(lines_of(r.out).size(), 4u) << r; // a header, then the locks
    const std::vector<std::string> alice = list_row(r.out, "alice");
    ASSERT_EQ(alice.size(), 7u) << r;
    EXPECT_EQ(alice[1], "1970-01-01T00:01:40Z");
    EXPECT_EQ(alice[2], "2033-05-18T03:33:20Z");
    EXPECT_EQ(alice[3].substr(alice[3].size() - 8), " minutes");
    EXPECT_EQ(list_row(r.out, "e\\x1b[2Jvil\"\\\\").at(1), "1970-01-01T00:16:40Z") << r;

    r = run({"lockout", "list", "--json"}, far_east);
    EXPECT_EQ(r.status, 0) << r;
    Json j = parse_json(r.out);
    const auto &locks = j["locks"].items;
    ASSERT_EQ(locks.size(), 3u) << r.out;
    EXPECT_EQ(locks[0]["user"].s, "alice");
    EXPECT_EQ(locks[0]["lock_time"].s, "1970-01-01T00:01:40Z");
    EXPECT_EQ(locks[0]["unlock_time"].s, "2033-05-18T03:33:20Z");
    EXPECT_EQ(locks[0]["lock_epoch"].n, 100);
    EXPECT_EQ(locks[0]["unlock_epoch"].n, kFuture);
    const int64_t left = locks[0]["minutes_left"].n, expected = (kFuture - now() + 59) / 60;
    EXPECT_TRUE(left == expected || left == expected + 1) << left << " vs " << expected;
    EXPECT_EQ(locks[1]["user"].s, hostile); // every byte back
    EXPECT_EQ(locks[2]["user"].s, "x\xef\xbf\xbd"); // the stray byte as U+FFFD

    r = run({"lockout", "check", hostile, "--json"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parse_json(r.out)["user"].s, hostile);
}

// ---- the system log -------------------------------------------------------------------

TEST_F(ToolTest, EventsAndFailuresReachTheSystemLog)
{
    Result r = run({"lockout", "lock", "bob", "5"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << "a notice was shown on the terminal";
    const std::string event = "37 [LIBVYK_LOGIN_ACCOUNT_LOCKED flags=\"128\" username=\"bob\"] "
                              "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'bob' has been locked out from logins\n";
    EXPECT_EQ(logged().substr(0, event.size()), event); // then the operator's line (AuditLines)

    // A lock file that cannot be used: the store's refusal goes to the log
    // (once) and to the operator, and the failed change says why.
    forget_log();
    orvex::sandbox::clear_store();
    ASSERT_EQ(mkdir(kLocks, 0700), 0);
    r = run({"lockout", "lock", "bob", "5"});
    EXPECT_EQ(r.status, 1) << r;
    // The look before the change refuses it first; the change's open then
    // fails with the store's own line.
    const std::string refusal = "refusing /var/db/login-locks: it is not a regular file";
    const std::string open_failed = "failed to open /var/db/login-locks for reading and writing: Is a directory";
    EXPECT_EQ(logged(), "3 " + refusal + "\n3 " + open_failed + "\n");
    EXPECT_EQ(r.err, "ui-util: " + refusal + "\nui-util: " + open_failed +
                         "\nui-util lockout lock: could not lock bob: " + refusal + "\n");
    EXPECT_EQ(r.out, "");
    rmdir(kLocks);
}

TEST_F(ToolTest, DemoPlaysTheWholeCycleAndLogsNothing)
{
    Result r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    // The steps, in this order.
    size_t at = 0;
    // These texts are fixed parts of the demo's output; times are left out or cut at the century.
    // Its lock is asked for with a length of 0, which is shown as "1 minute left" and runs out
    // soon enough for the later steps.
    for (const char *step : {"$ ui-util lockout fail alice --unlock-time 0",
                             "alice: 2 failed logins (locked out at 3)",
                             "event  auth.notice: LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'alice'",
                             "alice: 3 failed logins: locked out until ",
                             "(1 minute left)",
                             "$ ui-util lockout list\nUSER ",
                             "\nalice  20",
                             "alice is locked out until ",
                             "(exit status 1)",
                             "alice is not locked out (a lock that has run out is still stored)",
                             "no accounts are locked out",
                             "event  auth.notice: LIBVYK_LOGIN_ACCOUNT_UNLOCKED: Account for user 'alice'",
                             "the lock of alice that had run out removed",
                             "alice: 1 failed login (locked out at 3)",
                             "bob is locked out until ",
                             "bob is unlocked",
                             "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED",
                             "5 events were emitted",
                             "The cycle worked end to end"}) {
        // The search goes on from the place of the last match, so a step that is present but too
        // early counts as missing.
        size_t found = r.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << step << "\n" << r.out;
        at = found;
    }
    // The capture file does not even exist when nothing was logged. The demo prints its events
    // instead of sending them to the system log.
    EXPECT_FALSE(file_exists(capture_.string())) << "the demo logged:\n" << logged();
    // Its store was its own.
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_FALSE(file_exists(kAttempts));
}

// fail and lock take only the names that a login counts (the store's one
// rule: 64 bytes at most, no control byte), and fail only an account's:
// nothing is stored for any other.
TEST_F(ToolTest, FailAndLockTakeOnlyNamesALoginCounts)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"lockout", "fail", "nosuch"}, 1,
         "ui-util lockout fail: nosuch has no account in the password database: no login counts a failure of it\n"},
        {{"lockout", "fail", std::string(65, 'a')}, 2, "the user name is longer than 64 bytes"},
        {{"lockout", "lock", std::string(65, 'a'), "5m"}, 2, "the user name is longer than 64 bytes"},
        {{"lockout", "lock", "tab\tname", "5m"}, 2, "the user name holds a control character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2].substr(0, 8));
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r;
        EXPECT_FALSE(file_exists(kAttempts));
        EXPECT_FALSE(file_exists(kLocks));
        EXPECT_EQ(logged(), "");
    }
    // A name of exactly 64 bytes is one a login counts: locked, and shown
    // whole.
    const std::string name(64, 'n');
    EXPECT_EQ(run({"lockout", "lock", name, "5m"}).status, 0);
    EXPECT_EQ(list_row(run({"lockout", "list"}).out, name).size(), 7u);
}

// A bare number is minutes, PAM's unlock_time seconds: above 59 the tool
// warns and names the unit; the lock is still the minutes asked for.
TEST_F(ToolTest, ABareNumberOfMinutesAbove59IsWarnedOf)
{
    struct Case {
        std::vector<std::string> args;
        bool warned;
    } cases[] = {
        {{"lockout", "lock", "bob", "900"}, true},
        {{"lockout", "fail", "alice", "--deny", "1", "--unlock-time", "120"}, true},
        {{"lockout", "lock", "carol", "59"}, false},
        {{"lockout", "lock", "dave", "900s"}, false},
        {{"lockout", "lock", "erin", "900m"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err.find("a bare number is minutes: ") != std::string::npos, c.warned) << r;
        if (c.warned) {
            EXPECT_NE(r.err.find("write " + c.args.back() + "s"), std::string::npos) << r;
        }
    }
    const Json j = parse_json(run({"lockout", "check", "bob", "--json"}).out);
    EXPECT_GE(j["minutes_left"].n, 899);
}

// ---- privileges -----------------------------------------------------------------------

TEST_F(ToolTest, WithoutAccessToTheStoreItFailsInsteadOfAnsweringWrong)
{
    const std::string locks = lock_line("alice", 100, kFuture);
    write_file(kLocks, locks, 0);
    write_file(kAttempts, count_line("alice", 3), 0);
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"lockout", "list"}, 3},           {{"lockout", "count", "--json"}, 3},
        {{"lockout", "check", "alice"}, 3}, {{"lockout", "unlock", "alice"}, 1},
        {{"lockout", "unlock", "--all"}, 1}, {{"lockout", "fail", "alice"}, 1},
        {{"lockout", "lock", "bob", "5"}, 1},
        {{"lockout", "reset", "alice"}, 1},  {{"lockout", "reset", "--all"}, 1},
    };
    for (const Case &c : cases) {
        Result r = run(c.args, unprivileged);
        SCOPED_TRACE(c.args[1]);
        ASSERT_NE(r.status, 125) << "cannot drop the file privileges";
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("/var/db/login-"), std::string::npos) << r;
        EXPECT_NE(r.err.find(": Permission denied"), std::string::npos) << r;
        // A look says that it cannot tell, and that the store needs root.
        if (c.status == 3) {
            EXPECT_NE(r.err.find("cannot tell: "), std::string::npos) << r;
        }
        EXPECT_NE(r.err.find("the lock-out store is root's alone: run ui-util as root"), std::string::npos) << r;
    }
    EXPECT_EQ(read_file(kLocks), locks);
}

// Without fleet options, or with a fleet it cannot reach, every --fleet form
// says that it cannot tell and why (exit status 3), and the local store is
// left as it was.
TEST_F(ToolTest, FleetFormsWithoutAFleetCannotTell)
{
    const std::string locks = lock_line("alice", 100, kFuture);
    write_file(kLocks, locks, 0600);
    struct Case {
        std::string conf; // the text of /etc/security/pam_orvex.conf
        std::string why;
    } cases[] = {
        {"", "cannot tell: no fleet is configured (fleet_endpoints in /etc/security/pam_orvex.conf)"},
        // An object that is not there: the tool loads nothing else.
        {"fleet_endpoints = https://127.0.0.1:9\nfleet_library = /nonexistent/fleet.so\n",
         "cannot tell: /nonexistent/fleet.so: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        ASSERT_TRUE(orvex::sandbox::write_etc("security/pam_orvex.conf", c.conf));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"lockout", "list", "--fleet"}, {"lockout", "attempts", "--fleet"},
              {"lockout", "attempts", "alice", "--fleet"}, {"lockout", "unlock", "--fleet", "alice"},
              {"lockout", "reset", "--fleet", "alice"}}) {
            Result r = run(args);
            SCOPED_TRACE(args[1]);
            EXPECT_EQ(r.status, 3) << r;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r;
        }
    }
    EXPECT_EQ(read_file(kLocks), locks);
    EXPECT_EQ(run({"lockout", "unlock", "--fleet", "--all"}).status, 2);
}

// ---- version, the help command, output that cannot be written -------------------------

TEST_F(ToolTest, VersionComesFromTheLibrarysRecordAndHelpNamesAnyCommand)
{
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r;
    // The library's record is read as raw bytes, with the release as a NUL-terminated text at
    // offset 10 and the kind at offset 138. A change to the record's layout has to be followed
    // here.
    const auto *record = reinterpret_cast<const char *>(orvex_eba83027_liborvex_ui_util_sw_version);
    const std::string release(record + 10), kind(record + 138);
    // With an empty release the comparison below would no longer show that the tool prints the
    // library's version.
    ASSERT_FALSE(release.empty());
    EXPECT_EQ(r.out.rfind("ui-util " + release + "\nliborvex-ui-util " + release + ", " + kind + ", built 20", 0), 0u)
        << r;

    // The empty entry compares plain "help" with "--help". The others check that "help WORDS" and
    // "WORDS --help" give the same text.
    const std::vector<std::string> commands[] = {{}, {"lockout"}, {"lockout", "check"}, {"access"}, {"perms"}};
    for (const auto &words : commands) {
        std::vector<std::string> help = {"help"}, dashed = words;
        help.insert(help.end(), words.begin(), words.end());
        dashed.push_back("--help");
        Result a = run(help), b = run(dashed);
        EXPECT_EQ(a.status, 0) << a;
        EXPECT_EQ(a.out, b.out);
    }
    // A known group followed by an unknown command is an error of usage, and the message names the
    // level at which the lookup failed.
    r = run({"help", "lockout", "bogus"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("no command 'bogus' in 'ui-util lockout'"), std::string::npos) << r;
}

TEST_F(ToolTest, OutputThatCannotBeWrittenFails)
{
    RunOptions full;
    // /dev/full can be opened, but writing to it fails with ENOSPC. The tool therefore has to
    // notice the failure of the write itself, including output that is flushed late.
    full.stdout_path = "/dev/full";
    const std::vector<std::string> cases[] = {
        {"lockout", "list"}, {"lockout", "count", "--json"}, {"--version"}, {"help"}, {"lockout", "check", "bob"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Result r = run(args, full);
        // These commands would otherwise exit with 0; for check that would be an answer nobody
        // could read. The failed write turns the status into 1.
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "ui-util: cannot write to standard output: No space left on device\n");
    }
}

// ---- names as shown -----------------------------------------------------------------------

// What a shell makes of $'text': \\ and \xHH.
std::string typed_back(const std::string &shown)
{
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        // The doubled backslash is looked for first. Otherwise a name that really contains the
        // four characters \x41, shown as \\x41, would come back as the letter A after a backslash.
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (shown[i] == '\\' && i + 3 < shown.size() + 0 && shown[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            // Together with the loop's own step this passes the four characters of \xHH; \x1b, for
            // example, becomes the single byte 27.
            i += 3;
        } else {
            out += shown[i];
        }
    }
    return out;
}

TEST_F(ToolTest, NamesAreShownSafelyAndTypeBack)
{
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"c1\x85raw", "c1\\x85raw"},                      // a C1 control as a raw byte
        {"c1\xc2\x9butf8", "c1\\xc2\\x9butf8"},           // U+009B (CSI) in UTF-8
        {"rlo\xe2\x80\xaegnp.exe", "rlo\\xe2\\x80\\xaegnp.exe"}, // U+202E
        {"lre\xe2\x80\xaax", "lre\\xe2\\x80\\xaax"},      // U+202A
        {"iso\xe2\x81\xa6x\xe2\x81\xa9", "iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"}, // U+2066, U+2069
        {"ls\xe2\x80\xa8x", "ls\\xe2\\x80\\xa8x"},          // U+2028, the line separator
        {"zw\xe2\x80\x8bx\xef\xbb\xbf", "zw\\xe2\\x80\\x8bx\\xef\\xbb\\xbf"}, // U+200B, U+FEFF
        {"cut\xe2\x80", "cut\\xe2\\x80"},                 // a sequence cut short
        {"over\xc0\xaf", "over\\xc0\\xaf"},               // an overlong '/'
        {"esc\x1b[2J", "esc\\x1b[2J"},
        {"back\\slash", "back\\\\slash"},
        {"jos\xc3\xa9", "jos\xc3\xa9"},                   // valid UTF-8 is kept
        {"nbsp\xc2\xa0x", "nbsp\xc2\xa0x"},               // U+00A0 is no control
    };
    std::string locks;
    for (const Case &c : cases)
        locks += lock_line(c.name, 100, kFuture);
    write_file(kLocks, locks);

    Result list = run({"lockout", "list"});
    EXPECT_EQ(list.status, 0) << list;
    Result json = run({"lockout", "list", "--json"});
    const Json j = parse_json(json.out);
    ASSERT_EQ(j["locks"].items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.shown);
        const std::vector<std::string> row = list_row(list.out, c.shown);
        ASSERT_EQ(row.size(), 7u) << list;
        EXPECT_EQ(row[1], "1970-01-01T00:01:40Z");
        EXPECT_EQ(typed_back(c.shown), c.name);
        Result check = run({"lockout", "check", c.name});
        EXPECT_EQ(check.status, 1) << check;
        EXPECT_EQ(check.out.rfind(c.shown + " is locked out until ", 0), 0u) << check;
        EXPECT_FALSE(j["locks"].items[i]["cut"].b);
    }
    // JSON carries valid UTF-8 back whole, the controls and overrides as
    // \u escapes rather than raw.
    EXPECT_EQ(j["locks"].items[1]["user"].s, cases[1].name);
    EXPECT_EQ(j["locks"].items[2]["user"].s, cases[2].name);
    EXPECT_EQ(json.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(json.out.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(json.out.find("\\u009b"), std::string::npos);
    EXPECT_NE(json.out.find("\\u202e"), std::string::npos);
}

TEST_F(ToolTest, ANameCutToTheRecordIsMarkedAndNotTakenForUnlocked)
{
    const std::string whole = std::string(64, 'x') + "-tail", shown = whole.substr(0, 64);
    write_file(kLocks, lock_line(whole, 100, kFuture));
    const std::string store = read_file(kLocks);

    Result r = run({"lockout", "list"});
    EXPECT_EQ(list_row(r.out, shown + "[cut]").size(), 7u) << r;
    Json j = parse_json(run({"lockout", "list", "--json"}).out);
    EXPECT_EQ(j["locks"].items[0]["user"].s, shown);
    EXPECT_TRUE(j["locks"].items[0]["cut"].b);

    // The name as shown is not the locked one: both commands say so.
    r = run({"lockout", "check", shown});
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cut to 64 bytes from a longer one; give the whole name"), std::string::npos) << r;
    r = run({"lockout", "unlock", shown});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(shown + " was not unlocked: a lock is shown under this name cut"), std::string::npos) << r;
    EXPECT_EQ(read_file(kLocks), store);

    EXPECT_EQ(run({"lockout", "check", whole}).status, 1);
    EXPECT_EQ(run({"lockout", "unlock", whole}).out, shown + "-tail is unlocked\n");
    EXPECT_EQ(read_file(kLocks), "");

    // A name of exactly 64 bytes fills the record whole: it is shown whole,
    // with its count, and asking for it answers for it.
    write_file(kLocks, lock_line(shown, 100, kFuture));
    write_file(kAttempts, count_line(shown, 4));
    const std::vector<std::string> row = list_row(run({"lockout", "list"}).out, shown);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[4], "4");
    j = parse_json(run({"lockout", "list", "--json"}).out);
    EXPECT_EQ(j["locks"].items[0]["user"].s, shown);
    EXPECT_FALSE(j["locks"].items[0]["cut"].b);
    EXPECT_EQ(j["locks"].items[0]["failed_logins"].n, 4);
    EXPECT_EQ(run({"lockout", "check", shown}).status, 1);
}

// ---- what a lock says -----------------------------------------------------------------------

TEST_F(ToolTest, ALockShowsItsRealUnlockTime)
{
    struct Case {
        std::vector<std::string> args;
        std::string out_start, left, warning;
    };
    const std::string past = "is longer than the store can hold (35791394 minutes, about 68 years): "
                             "the lock has no end";
    const std::string rounded = "warning: the store locks by whole minutes: a lock of 90 seconds is held as 2 minutes";
    const Case cases[] = {
        {{"lockout", "lock", "bob", "2147483647"}, "bob is locked out with no end", "", "2147483647 minutes " + past},
        {{"lockout", "fail", "eve", "--deny", "1", "--unlock-time", "2147483647"},
         "eve: 1 failed login: locked out with no end", "", past},
        {{"lockout", "lock", "frank", "never"}, "frank is locked out with no end", "", ""},
        {{"lockout", "fail", "hal", "--deny", "1", "--unlock-time", "never"}, "hal: 1 failed login: locked out with no end", "", ""},
        {{"lockout", "lock", "ida", "100000d"}, "ida is locked out with no end", "", "100000 days " + past},
        {{"lockout", "lock", "lee", "20000d"}, "lee is locked out until 20", "(28800000 minutes left)", ""},
        {{"lockout", "lock", "carol", "10"}, "carol is locked out until 20", "(10 minutes left)", ""},
        {{"lockout", "lock", "gina", "2h"}, "gina is locked out until 20", "(120 minutes left)", ""},
        {{"lockout", "fail", "jo", "--deny", "1", "--unlock-time", "15m"}, "jo: 1 failed login: locked out until 20", "(15 minutes left)", ""},
        // Never shorter than asked: the store counts whole minutes.
        {{"lockout", "lock", "erin", "90s"}, "erin is locked out until 20", "(2 minutes left)", rounded},
        // In force to the end of this second: never "0 minutes left".
        {{"lockout", "lock", "dave", "0"}, "dave is locked out until 20", "(1 minute left)", ""},
        {{"lockout", "lock", "kim", "0s"}, "kim is locked out until 20", "(1 minute left)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out_start);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r;
        EXPECT_NE(r.out.find(c.left + "\n"), std::string::npos) << r;
        if (c.warning.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r;
    }
    EXPECT_EQ(run({"lockout", "list"}).out.find(" 0 minutes"), std::string::npos);
    // What was stored: 90s as two whole minutes, never and every length the
    // store cannot hold as no end, and a lock that ends past 2038 with its
    // end.
    const Json j = parse_json(run({"lockout", "list", "--json"}).out);
    std::map<std::string, const Json *> by_user;
    for (const Json &lock : j["locks"].items)
        by_user[lock["user"].s] = &lock;
    ASSERT_TRUE(by_user.count("erin") && by_user.count("frank") && by_user.count("gina") && by_user.count("lee"));
    EXPECT_EQ((*by_user["lee"])["unlock_epoch"].n - (*by_user["lee"])["lock_epoch"].n, 20000 * 86400);
    EXPECT_EQ((*by_user["erin"])["unlock_epoch"].n - (*by_user["erin"])["lock_epoch"].n, 120);
    EXPECT_EQ((*by_user["gina"])["unlock_epoch"].n - (*by_user["gina"])["lock_epoch"].n, 7200);
    EXPECT_EQ((*by_user["frank"])["unlock_epoch"].type, Json::null);
    EXPECT_NE(read_file(kLocks).find(std::to_string(INT32_MAX)), std::string::npos);
}

// ---- a look that changes nothing ----------------------------------------------------------

TEST_F(ToolTest, CheckOnlyLooks)
{
    // alice has a lock that has run out, bob one in force, and carol, asked for below, has nothing
    // stored.
    write_file(kLocks, lock_line("alice", 100, 200) + lock_line("bob", 100, kFuture));
    write_file(kAttempts, count_line("alice", 5) + count_line("bob", 3));
    const std::string locks = read_file(kLocks), attempts = read_file(kAttempts);
    struct Case {
        std::string user;
        int status;
        std::string out;
    };
    // bob's text stops at the bracket because the minutes after it depend on the clock. The
    // comparison takes as many characters as the expected text has.
    const Case cases[] = {
        {"alice", 0, "alice is not locked out (a lock that has run out is still stored)\n"},
        {"bob", 1, "bob is locked out until 2033-05-18T03:33:20Z ("},
        {"carol", 0, "carol is not locked out\n"},
    };
    // --no-expire asked for the look before; it is still taken, and changes
    // nothing either.
    const std::vector<std::string> flags[] = {{}, {"--no-expire"}};
    for (const Case &c : cases)
        for (const std::vector<std::string> &flag : flags) {
            SCOPED_TRACE(c.user + (flag.empty() ? "" : " --no-expire"));
            std::vector<std::string> args = {"lockout", "check", c.user};
            args.insert(args.end(), flag.begin(), flag.end());
            Result r = run(args);
            EXPECT_EQ(r.status, c.status) << r;
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r;
            args.push_back("--json");
            r = run(args);
            EXPECT_EQ(r.status, c.status) << r;
            Json j = parse_json(r.out);
            // The fields must agree with the exit status: locked just where it is 1, and a stale
            // lock reported for alice alone.
            EXPECT_EQ(j["locked"].b, c.status == 1);
            EXPECT_EQ(j["expired_lock_stored"].b, c.user == "alice");
        }
    // After 3 users, with and without the flag, as text and as JSON, 12 runs in all, both files
    // must still hold the same bytes. alice's stale lock is the one that a change would have
    // removed.
    EXPECT_EQ(read_file(kLocks), locks);
    EXPECT_EQ(read_file(kAttempts), attempts);
    EXPECT_EQ(logged(), "") << "a look emitted an event";
}

// ---- the operator in the system log ------------------------------------------------------------

TEST_F(ToolTest, EveryChangeLogsTheOperator)
{
    RunOptions sudo;
    // The variables are set by the test while no sudo is running, so the log must repeat them as a
    // claim and mark it unconfirmed.
    sudo.env = {{"SUDO_UID", "0"}, {"SUDO_USER", "root"}};
    struct Line {
        std::string start, then; // the line's start, and a text after it (the unlock time varies)
    };
    struct Case {
        std::vector<std::string> args;
        std::vector<Line> lines; // the operator's lines
        std::string stale = {};  // a user given a lock that has run out first
    };
    const std::string dropped = " that had run out removed, and its failed logins forgotten";
    // The rows share one store, which is not cleared between them, so their order matters. carol's
    // second failure is count 2 because of the row before it. The last reset finds gina's count of
    // 1 and hal's of 4, which makes 2 users; frank's and hal's locks are the ones removed.
    const Case cases[] = {
        {{"lockout", "lock", "bob", "5"}, {{"ui-util lockout lock: bob locked out until ", "Z (5 minutes left)"}}},
        {{"lockout", "unlock", "bob"}, {{"ui-util lockout unlock: bob unlocked", ""}}},
        {{"lockout", "unlock", "bob"}, {}}, // nothing changed, nothing to say
        {{"lockout", "fail", "carol", "--deny", "2"}, {{"ui-util lockout fail: failed login of carol recorded, count 1", ""}}},
        {{"lockout", "fail", "carol", "--deny", "2"},
         {{"ui-util lockout fail: failed login of carol recorded, count 2", ""},
          {"ui-util lockout fail: carol locked out until ", "Z (10 minutes left)"}}},
        {{"lockout", "unlock", "--all"}, {{"ui-util lockout unlock: all accounts unlocked", ""}}},
        {{"lockout", "check", "carol"}, {}},
        // Counts that an unlock forgets, with no lock to remove.
        {{"lockout", "fail", "dave"}, {{"ui-util lockout fail: failed login of dave recorded, count 1", ""}}},
        {{"lockout", "unlock", "dave"}, {{"ui-util lockout unlock: dave unlocked: not locked out, 1 failed login forgotten", ""}}},
        {{"lockout", "unlock", "dave"}, {}},
        // A lock that has run out, which the change drops first.
        {{"lockout", "lock", "frank", "5m"},
         {{"ui-util lockout lock: the lock of frank" + dropped, ""}, {"ui-util lockout lock: frank locked out until ", ""}},
         "frank"},
        {{"lockout", "fail", "gina"},
         {{"ui-util lockout fail: the lock of gina" + dropped, ""},
          {"ui-util lockout fail: failed login of gina recorded, count 1", ""}},
         "gina"},
        {{"lockout", "check", "hal"}, {}, "hal"}, // only looks
        // reset, of one user and of all.
        {{"lockout", "fail", "erin", "--deny", "1"},
         {{"ui-util lockout fail: failed login of erin recorded, count 1", ""}, {"ui-util lockout fail: erin locked out ", ""}}},
        {{"lockout", "reset", "erin"}, {{"ui-util lockout reset: erin reset: unlocked, 1 failed login forgotten", ""}}},
        {{"lockout", "reset", "erin"}, {}},
        {{"lockout", "reset", "--all"},
         {{"ui-util lockout reset: all accounts reset: locks removed, failed logins of 2 users forgotten", ""}}}, // gina's, and hal's with its lock
        {{"lockout", "reset", "--all"}, {}},
    };
    // The real user, then the session's login user where one is set, then
    // the user that SUDO_UID names, as a claim: no sudo ran this tool.
    const std::string by = " by operator uid=0(root)",
                      sudo_part = " claimed-sudo-uid=0(root) sudo-parent=unconfirmed";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        // The stale lock and its count are added to what the earlier rows left, because rewriting
        // the files would lose the state that the later rows build on.
        if (!c.stale.empty()) {
            write_file(kLocks, read_file(kLocks) + lock_line(c.stale, 100, 200));
            write_file(kAttempts, read_file(kAttempts) + count_line(c.stale, 4));
        }
        // The log is emptied before each run, so that the number of lines can be compared with
        // this row alone.
        forget_log();
        Result r = run(c.args, sudo);
        EXPECT_EQ(r.status, 0) << r;
        std::vector<std::string> lines;
        std::istringstream log(logged());
        for (std::string line; std::getline(log, line);)
            if (line.rfind("37 [", 0) != 0) // not one of the library's events
                lines.push_back(line);
        // Too many lines fail as well as too few. The loop below uses the same index for both
        // lists and needs them to be equally long.
        ASSERT_EQ(lines.size(), c.lines.size()) << logged();
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string &line = lines[i];
            SCOPED_TRACE(line);
            EXPECT_EQ(line.rfind("37 " + c.lines[i].start, 0), 0u);
            const size_t operator_at = line.find(by);
            ASSERT_NE(operator_at, std::string::npos);
            // The second text must stand before the operator's part. Where it is empty this holds
            // for any line.
            EXPECT_NE(line.substr(0, operator_at).find(c.lines[i].then), std::string::npos);
            const std::string identity = line.substr(operator_at + by.size());
            // Whether a login part appears depends on the session the test runs in. Both forms are
            // accepted, as long as the sudo part stands at the end.
            EXPECT_TRUE(identity == sudo_part || (identity.rfind(" login=", 0) == 0 &&
                                                  identity.substr(identity.size() - sudo_part.size()) == sudo_part))
                << identity;
        }
    }
}

// SUDO_UID is the environment's claim: the audit line says so, and says
// whether the process that ran the tool bears it out (a set-user-id sudo of
// root's, run by the user named).
TEST_F(ToolTest, TheAuditLineMarksSudoUidAsAClaimAndChecksIt)
{
    if (std::string why = why_not_real_root("running sudo as another user needs root"); !why.empty())
        GTEST_SKIP() << why;
    // In /var/db, the sandbox's tmpfs, mounted without nosuid.
    const std::string sudo = "/var/db/bin/sudo";
    // Runs `ui-util lockout lock bob 5` through the stand-in as `uid`, from
    // a process of that user (as a shell would).
    auto through_sudo = [&](uid_t uid, std::vector<std::string> settings) {
        settings.push_back("LD_PRELOAD=" ORVEX_SYSLOG_CAPTURE);
        settings.push_back("ORVEX_SYSLOG_CAPTURE=" + capture_.string());
        // The stand-in for the system log comes before the sanitizer's runtime.
        const char *asan = getenv("ASAN_OPTIONS");
        settings.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0");
        std::vector<std::string> args{sudo};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {"--", ORVEX_UI_UTIL_TOOL, "lockout", "lock", "bob", "5"});
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
                _exit(125);
            pid_t child = fork();
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                if (null < 0 || dup2(null, 1) < 0)
                    _exit(125);
                std::vector<char *> argv;
                for (std::string &a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                execv(argv[0], argv.data());
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Case {
        const char *what;
        uid_t runner;
        std::vector<std::string> settings;
        std::string identity; // after "by operator uid=0(root)", the login part left out
    } cases[] = {
        {"sudo run by the user it names", 2001, {}, "claimed-sudo-uid=2001 sudo-parent=confirmed"},
        {"sudo run by another user, SUDO_UID forged", 2002, {"SUDO_UID=2001"},
         "claimed-sudo-uid=2001 sudo-parent=unconfirmed"},
        {"SUDO_UID that is no number", 2001, {"SUDO_UID=2001\nroot"},
         "claimed-sudo-uid=2001\\x0aroot sudo-parent=unconfirmed"},
        // Blanks in the claim cannot add fields of their own.
        {"SUDO_UID with blanks", 2001, {"SUDO_UID=1501(bob) sudo-parent=confirmed"},
         "claimed-sudo-uid=1501(bob)\\x20sudo-parent=confirmed sudo-parent=unconfirmed"},
        // A claim has a bound: the line stays short, whatever its length.
        {"SUDO_UID of 40000 bytes", 2001, {"SUDO_UID=" + std::string(40000, '7') + "x"},
         "claimed-sudo-uid=" + std::string(64, '7') + "...(40001_bytes) sudo-parent=unconfirmed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        ASSERT_TRUE(::mkdir("/var/db/bin", 0755) == 0 || errno == EEXIST);
        write_file(sudo, read_file(ORVEX_SUDO_STAND_IN), 0755);
        ASSERT_EQ(::chown(sudo.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(sudo.c_str(), 04755), 0);
        forget_log();
        ASSERT_EQ(through_sudo(c.runner, c.settings), 0) << logged();
        std::string line;
        std::istringstream log(logged());
        for (std::string l; std::getline(log, l);)
            if (l.find("by operator") != std::string::npos)
                line = l;
        const std::string by = " by operator uid=0(root) ";
        ASSERT_NE(line.find(by), std::string::npos) << logged();
        std::string identity = line.substr(line.find(by) + by.size());
        if (identity.rfind("login=", 0) == 0)
            identity = identity.substr(identity.find(' ') + 1);
        EXPECT_EQ(identity, c.identity) << line;
    }
    // The same claim without any sudo: the test itself runs the tool.
    RunOptions claimed;
    claimed.env = {{"SUDO_UID", "2001"}};
    forget_log();
    ASSERT_EQ(run({"lockout", "unlock", "bob"}, claimed).status, 0);
    EXPECT_NE(logged().find("claimed-sudo-uid=2001 sudo-parent=unconfirmed"), std::string::npos) << logged();
}

// ---- the stored counts --------------------------------------------------------------------

TEST_F(ToolTest, AttemptsShowsTheCountsAsStoredAndChangesNothing)
{
    const std::string long_name = std::string(127, 'l') + "-and-more";
    write_file(kAttempts, count_line("alice", 2) + "no separator\n" + count_line("e\x1bve", 1) +
                              key("bob") + "|x\n" + count_line(long_name, 7));
    const std::string stored = read_file(kAttempts);

    Result r = run({"lockout", "attempts"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice  2 failed logins\n"
                     "e\\x1bve  1 failed login\n" +
                         long_name.substr(0, 127) + "[cut]  7 failed logins\n");
    r = run({"lockout", "attempts", "--json"});
    Json j = parse_json(r.out);
    ASSERT_EQ(j["attempts"].items.size(), 3u) << r;
    EXPECT_EQ(j["attempts"].items[1]["user"].s, "e\x1bve");
    EXPECT_EQ(j["attempts"].items[1]["count"].n, 1);
    EXPECT_TRUE(j["attempts"].items[2]["cut"].b);

    struct Case {
        std::string user, out;
    };
    const Case one[] = {
        {"alice", "alice: 2 failed logins\n"},
        {"bob", "bob: no failed logins\n"}, // its line holds no count
        {"carol", "carol: no failed logins\n"},
        {long_name, long_name + ": 7 failed logins\n"}, // matched by its first 127 bytes, as logins are
    };
    for (const Case &c : one) {
        SCOPED_TRACE(c.user);
        r = run({"lockout", "attempts", c.user});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(parse_json(run({"lockout", "attempts", "alice", "--json"}).out)["count"].n, 2);
    EXPECT_EQ(read_file(kAttempts), stored);
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_EQ(logged(), "");

    // A counter file it may not read is an error, not "no failed logins".
    ::chmod(kAttempts, 0);
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    r = run({"lockout", "attempts", "alice"}, unprivileged);
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ui-util lockout attempts: cannot tell: cannot open /var/db/login-attempts: Permission denied"
                     " (the lock-out store is root's alone: run ui-util as root, with sudo)\n");

    orvex::sandbox::clear_store();
    EXPECT_EQ(run({"lockout", "attempts"}).out, "no failed logins are recorded\n");
    EXPECT_FALSE(file_exists(kAttempts));
}

// A user's failures as faillock --user shows them, from the records the
// PAM module keeps: time, service, remote host, terminal, oldest first, as
// many as the count covers, hostile bytes escaped.
TEST_F(ToolTest, AttemptsOfAUserShowsEachRecordedFailure)
{
    const std::string failures = "/var/db/login-failures";
    // 1767225600 is 2026-01-01T00:00:00Z.  alice's count is 2: her oldest
    // record belongs to failures an unlock forgot.
    write_file(kAttempts, count_line("alice", 2) + count_line("bob", 1));
    write_file(failures, key("alice") + "|1767225000|sshd|old||\n" + key("alice") +
                             "|1767225600|sshd|192.0.2.7|ssh\n" + key("bob") + "|1767225601|login||tty1\n" +
                             key("alice") + "|1767225661|su|%1B%5B31mx%0Ay|pts/3\n");
    Result r = run({"lockout", "attempts", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice: 2 failed logins\n"
                     "When                  Service  Source          Terminal\n"
                     "2026-01-01T00:00:00Z  sshd     192.0.2.7       ssh\n"
                     "2026-01-01T00:01:01Z  su       \\x1b[31mx\\x0ay  pts/3\n");
    EXPECT_EQ(run({"lockout", "attempts", "bob"}).out, "bob: 1 failed login\n"
                                                      "When                  Service  Source  Terminal\n"
                                                      "2026-01-01T00:00:01Z  login    -       tty1\n");
    Json j = parse_json(run({"lockout", "attempts", "alice", "--json"}).out);
    EXPECT_EQ(j["count"].n, 2);
    ASSERT_EQ(j["failures"].items.size(), 2u);
    EXPECT_EQ(j["failures"].items[1]["time"].s, "2026-01-01T00:01:01Z");
    EXPECT_EQ(j["failures"].items[1]["epoch"].n, 1767225661);
    EXPECT_EQ(j["failures"].items[1]["host"].s, "\x1b[31mx\ny");
    EXPECT_EQ(j["failures"].items[1]["tty"].s, "pts/3");
    EXPECT_EQ(run({"lockout", "attempts", "carol"}).out, "carol: no failed logins\n");
    EXPECT_EQ(logged(), "");

    // A records file that may not be used is not "none": the count is
    // shown, and that its records cannot be read.
    ::unlink(failures.c_str());
    ASSERT_EQ(::symlink("/etc/passwd", failures.c_str()), 0);
    r = run({"lockout", "attempts", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice: 2 failed logins (the failure records cannot be read)\n") << r;
    EXPECT_NE(r.err.find("warning: the failure records cannot be read: refusing /var/db/login-failures: it is a "
                         "symbolic link"),
              std::string::npos)
        << r;
    j = parse_json(run({"lockout", "attempts", "alice", "--json"}).out);
    EXPECT_EQ(j["count"].n, 2);
    EXPECT_NE(j["unreadable"].s.find("it is a symbolic link"), std::string::npos);
}

// The counts are read as every caller of the store reads: under the
// counter file's lock, after completing a copy-back that a killed process
// left half done.
TEST_F(ToolTest, AttemptsReadsUnderTheStoresLock)
{
    write_file(kAttempts, count_line("alice", 1));
    // The pipe tells the test when the other process holds the lock. Starting the tool earlier
    // could let it read before the lock is taken, and the old count would be a correct answer
    // then.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(kAttempts, O_RDWR);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        // The pause lets the tool start and meet the lock while the file still says 1. A reader
        // that did not wait would print that 1 instead of 5.
        usleep(200 * 1000);
        const std::string changed = count_line("alice", 5);
        // The file is rewritten in place and not replaced, because flock belongs to the open file;
        // a new file under the same name would not be covered by it.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, changed.data(), changed.size(), 0) != static_cast<ssize_t>(changed.size()))
            _exit(1);
        _exit(0); // the lock goes with the descriptor
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    Result r = run({"lockout", "attempts"}); // starts while the lock is held
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.out, "alice  5 failed logins\n") << "read before the holder let go";
    close(ready[0]);
    close(ready[1]);

    // A marked temporary file: a copy-back was cut short, and is completed.
    write_file(kAttempts, count_line("alice", 1));
    // The temporary file is the counter file's name with "+" added, written here with mode 0700.
    // It has bob's line, which the counter file lacks, so bob appears in the answer only if the
    // copy was completed first.
    write_file(std::string(kAttempts) + "+", count_line("alice", 1) + count_line("bob", 4), 0700);
    r = run({"lockout", "attempts"});
    EXPECT_EQ(r.out, "alice  1 failed login\nbob  4 failed logins\n") << r;
    EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
}

} // namespace

// ---- a change that fails in part -------------------------------------------------------

// An unlock whose count cannot be forgotten (the store's file system is
// full: the rewrite finds no room) says so and fails, rather than "was not
// locked out".
// The store's reason for a failure names the user as the store's log line
// does, escaped once: the tool adds its own escaping only to the names it
// writes itself.
TEST_F(ToolTest, TheStoresReasonNamesTheUserEscapedOnce)
{
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"back\\slash", "back\\\\slash"},
        {"rlo\xe2\x80\xaegnp.exe", "rlo\\xe2\\x80\\xaegnp.exe"},
    };
    // A name with a control character is none a login counts: refused
    // before the store is asked, and shown escaped.
    write_file(kAttempts, key("esc\x1b[2J") + "|many\n");
    Result refused = run({"lockout", "fail", "esc\x1b[2J"});
    EXPECT_EQ(refused.status, 2) << refused;
    EXPECT_NE(refused.err.find("the user name holds a control character"), std::string::npos) << refused;
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        // A count that is no number: the count fails and names the user.
        write_file(kAttempts, key(c.name) + "|many\n");
        Result r = run({"lockout", "fail", c.name});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("could not count the failed login of " + c.shown +
                             ": failed to update number of consecutive login attempts for user: " + c.shown + "\n"),
                  std::string::npos)
            << r;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r;
        EXPECT_EQ(read_file(kAttempts), key(c.name) + "|many\n");
    }
}

TEST_F(ToolTest, AnUnlockThatKeepsTheCountSaysSo)
{
    struct SmallDb { // the sandbox's own /var/db is back when it goes
        // With pages of 4 KiB this file system holds a single page of data. A counter file of 4096
        // bytes then leaves no room for the file that a rewrite needs.
        bool ok = ::mount("tmpfs", "/var/db", "tmpfs", 0, "size=4k,mode=0755") == 0;
        ~SmallDb()
        {
            if (ok)
                ::umount2("/var/db", MNT_DETACH);
        }
    } small;
    if (!small.ok)
        GTEST_SKIP() << "cannot mount a small /var/db";
    // Another user's line (of a count outside the format, which a removal
    // keeps as it is) fills the page.
    std::string full = count_line("dave", 1) + "101 |";
    // 4095 characters and the line feed make exactly 4096 bytes, whatever the length of dave's
    // line.
    full += std::string(4095 - full.size(), '#') + "\n";
    write_file(kAttempts, full);
    // Makes sure that the file was written in full; otherwise the failures below could have
    // another cause.
    ASSERT_EQ(read_file(kAttempts), full);
    // dave has no lock, just a count. Taking his line out means writing the rest of the file anew,
    // and that is the step that finds no room.
    Result r = run({"lockout", "unlock", "dave"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ui-util lockout unlock: could not forget the failed logins of dave: failed to write "
                         "entry for user dave: No space left on device\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.err.find("not locked out"), std::string::npos) << r;
    EXPECT_EQ(read_file(kAttempts), full);
    // The count can still be read, since looking needs no rewrite, and it is still 1 after the
    // failed change.
    EXPECT_EQ(run({"lockout", "attempts", "dave"}).out, "dave: 1 failed login\n");
    // A reset of dave is the same unlock, and says the same.
    r = run({"lockout", "reset", "dave"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ui-util lockout reset: could not forget the failed logins of dave: "), std::string::npos)
        << r;
    EXPECT_EQ(read_file(kAttempts), full);
    // reset --all, with no lock stored, names the count it could not forget.
    r = run({"lockout", "reset", "--all"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ui-util lockout reset: all accounts are unlocked, but the failed logins of dave could "
                         "not be forgotten\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(read_file(kAttempts), full);

    // Every account unlocked, but dave's count stays: said, and a failure.
    ::umount2("/var/db", MNT_DETACH);
    // Two pages: one for the lock file and one for the full counter file, so a rewrite of the
    // counts still finds no room. Setting ok again lets the destructor unmount this second file
    // system.
    small.ok = ::mount("tmpfs", "/var/db", "tmpfs", 0, "size=8k,mode=0755") == 0;
    ASSERT_TRUE(small.ok);
    write_file(kLocks, lock_line("dave", 100, kFuture));
    write_file(kAttempts, full);
    r = run({"lockout", "unlock", "--all"});
    EXPECT_EQ(r.status, 1) << r;
    // The unlocking itself worked and is reported on standard output. The status is nevertheless
    // 1, because dave's failures still count towards his next lock.
    EXPECT_EQ(r.out, "all accounts are unlocked\n");
    EXPECT_NE(r.err.find("ui-util lockout unlock: not every count was forgotten: "), std::string::npos) << r;
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(read_file(kAttempts), full);

}

// A counter file or a records file that the store refuses: list still
// shows the locks, "?" for what cannot be read, and says why; reset --all,
// which must forget the counts, changes nothing.
TEST_F(ToolTest, ARefusedCounterFileStopsResetAllButNotTheListOfLocks)
{
    const std::string locks = lock_line("alice", 100, kFuture);
    write_file(kLocks, locks);
    ASSERT_EQ(mkdir(kAttempts, 0700), 0);
    const std::string refusal = "refusing /var/db/login-attempts: it is not a regular file";
    Result r = run({"lockout", "list"});
    EXPECT_EQ(r.status, 0) << r;
    std::vector<std::string> row = list_row(r.out, "alice");
    ASSERT_EQ(row.size(), 7u) << r;
    EXPECT_EQ(row[4], "?");
    EXPECT_EQ(row[5], "?");
    EXPECT_NE(r.err.find("ui-util lockout list: warning: the failed logins cannot be read: " + refusal + "\n"),
              std::string::npos)
        << r;
    // Logged once, though the counts were asked for twice.
    EXPECT_EQ(r.err.find("ui-util: " + refusal), r.err.rfind("ui-util: " + refusal)) << r;
    r = run({"lockout", "reset", "--all"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ui-util lockout reset: could not reset all accounts: " + refusal + "\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(read_file(kLocks), locks);
    rmdir(kAttempts);

    // The records alone refused: the counts are shown, the records' columns
    // are "?", and --json says what could not be read.
    write_file(kAttempts, count_line("alice", 3));
    const char *failures = "/var/db/login-failures";
    ASSERT_EQ(mkdir(failures, 0700), 0);
    r = run({"lockout", "list"});
    EXPECT_EQ(r.status, 0) << r;
    row = list_row(r.out, "alice");
    ASSERT_EQ(row.size(), 7u) << r;
    EXPECT_EQ(row[4], "3");
    EXPECT_EQ(row[5], "?");
    EXPECT_NE(r.err.find("warning: the failure records cannot be read: refusing /var/db/login-failures"),
              std::string::npos)
        << r;
    Json j = parse_json(run({"lockout", "list", "--json"}).out);
    ASSERT_EQ(j["locks"].items.size(), 1u);
    EXPECT_EQ(j["locks"].items[0]["failed_logins"].n, 3);
    EXPECT_NE(j["unreadable"].s.find("/var/db/login-failures"), std::string::npos);
    // An unlock cannot forget the records: it says so, and fails.
    r = run({"lockout", "unlock", "alice"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("could not forget the recorded failures of alice"), std::string::npos) << r;
    r = run({"lockout", "reset", "alice"});
    EXPECT_EQ(r.status, 1) << r;
    rmdir(failures);
}
