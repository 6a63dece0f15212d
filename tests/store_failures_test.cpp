// store_failures_test.cpp - the records of recent failed logins in
// /var/db/login-failures, through the store's typed interface (the store's
// internal library, linked into this program): their line and its escaping
// against hostile texts, the count that only the failures of the interval
// make (and the counter rebuilt to it), the bound per user, the operator's
// view, forgetting them, files that someone else put at their name, and
// power cuts while one is recorded.
#include "in_child.h"
#include "login_lock_codec.h"
#include "orvex-ui-util.h"
#include "power_cut.h"
#include "real_root.h"
#include "recorder.h"
#include "store.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <gtest/gtest.h>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvex::test;
namespace st = orvex::store;
namespace pc = orvex::test::power_cut;

namespace {

constexpr const char *kFailures = "/var/db/login-failures";
const std::string kFailuresTemp = std::string(kFailures) + "+";

const st::FailureSource kSsh{"sshd", "192.0.2.7", "ssh"};

std::string failure_line(const std::string &user, long time, const st::FailureSource &s = kSsh)
{
    return st::failure_line(key(user), time, s.service, s.host, s.tty);
}

int fail(const char *user, long at, long interval = 0, const st::FailureSource &s = kSsh)
{
    set_time(at);
    return st::count_recorded_failure(user, s, interval).count;
}

// The number of lines of `user` in the failures file.
size_t records_of(const std::string &user)
{
    const std::string content = read_file(kFailures), k = key(user) + "|";
    size_t n = 0;
    for (size_t at = 0; (at = content.find(k, at)) != std::string::npos; at += k.size())
        n += at == 0 || content[at - 1] == '\n';
    return n;
}

// ---- the line -------------------------------------------------------------

TEST(FailureLine, HostileTextsStayInTheirFields)
{
    const std::string all_bytes = [] {
        std::string s;
        for (int c = 1; c < 256; ++c)
            s += static_cast<char>(c);
        return s;
    }();
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"plain host", "host-1.example.org"},
        {"a newline and a forged record", "x\n" + key("root") + "|1|sshd|h|t\n"},
        {"separators and escapes", "a|b%41%%|"},
        {"blank, tab, DEL", " \t\x7f"},
        {"C1 control, raw and as UTF-8", "\x9b" "31m\xc2\x9b"},
        {"bidirectional override", "\xe2\x80\xae" "moc.elpmaxe"},
        {"NUL inside", std::string("a\0b", 3)},
        {"every byte (cut to 64)", all_bytes},
        {"64 percent signs", std::string(64, '%')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = st::failure_line(key("alice"), -5, c.text, c.text, c.text);
        // One line; after the key (whose blanks are its own), printable
        // ASCII only.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        for (size_t i = key("alice").size(); i + 1 < line.size(); ++i)
            ASSERT_TRUE(line[i] >= 0x21 && line[i] < 0x7f) << "byte " << i << " of " << line;
        const auto f = st::parse_failure_line(line);
        ASSERT_TRUE(f.has_value()) << line;
        EXPECT_EQ(f->key, key("alice"));
        EXPECT_EQ(f->time, -5);
        const std::string kept = c.text.substr(0, st::kFailureTextMax);
        EXPECT_EQ(f->service, kept);
        EXPECT_EQ(f->host, kept);
        EXPECT_EQ(f->tty, kept);
        EXPECT_LE(line.size(), st::kFailureLineMax);
    }
}

TEST(FailureLine, LinesNotAsWrittenAreNotRecords)
{
    const std::string k = key("alice");
    const char *bad[] = {
        "|1|s|h|t\n",           // no key
        "KEY|1|s|h|t",          // no newline
        "KEY|1|s|h\n",          // four fields
        "KEY|1|s|h|t|x\n",      // six
        "KEY||s|h|t\n",         // no time
        "KEY|+1|s|h|t\n",       // a sign the writer never writes
        "KEY|1x|s|h|t\n",       // not a number
        "KEY|99999999999999999999|s|h|t\n", // beyond 64 bits
        "KEY|1|a b|h|t\n",      // a raw blank
        "KEY|1|s|%0a|t\n",      // lower-case hex
        "KEY|1|s|%4|t\n",       // a cut escape
        "KEY|1|s|h|%\n",
        "KEY|1|s|h|t\r\n",      // a raw control
    };
    for (const char *b : bad) {
        std::string line = b;
        if (line.compare(0, 3, "KEY") == 0)
            line.replace(0, 3, k);
        EXPECT_FALSE(st::parse_failure_line(line).has_value()) << b;
    }
    // 65 bytes of text is one more than a record holds.
    EXPECT_FALSE(st::parse_failure_line(k + "|1|" + std::string(65, 'a') + "||\n").has_value());
    EXPECT_TRUE(st::parse_failure_line(k + "|1|" + std::string(64, 'a') + "||\n").has_value());
}

// ---- counting and recording -----------------------------------------------

class Failures : public SandboxTest {};

TEST_F(Failures, OnlyTheFailuresOfTheIntervalCount)
{
    // alice fails with fail_interval 900; each step: the time, the count
    // that the step gives (and the counter file then holds), her records.
    struct Step {
        long at;
        int count;
        size_t records;
    };
    const Step steps[] = {
        {1000, 1, 1},
        {1100, 2, 2},
        {1899, 3, 3}, // 1000 is 899 seconds old: it counts
        {1900, 3, 3}, // 1000 is 900 old, dropped: the count stays 3 (1100, 1899, 1900)
        {2950, 1, 1}, // everything before is older than 900: a count of 1 again
        {2951, 2, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("at " + std::to_string(s.at));
        EXPECT_EQ(fail("alice", s.at, 900), s.count);
        EXPECT_EQ(read_file(kAttempts), count_line("alice", s.count));
        EXPECT_EQ(records_of("alice"), s.records);
    }
    // Without an interval nothing grows old.
    EXPECT_EQ(fail("alice", 100000, 0), 3);
}

TEST_F(Failures, ALoginCountsFirstAndRecordsOnlyWhatFailed)
{
    // A login's split: count_attempt() before the password (the counter
    // file alone), record_counted_failure() when it failed.  Each step: the
    // time, the call, the count it gives (and the counter file then holds),
    // the times of her records after it.
    enum class Do { count, record };
    struct Step {
        long at;
        Do what;
        int count; // Do::count
        std::vector<long> records;
    };
    const Step steps[] = {
        {1000, Do::count, 1, {}},
        {1000, Do::record, 1, {1000}},
        {1100, Do::count, 2, {1000}},
        {1100, Do::record, 2, {1000, 1100}},
        // 1000 is 950 seconds old: subtracted and dropped; this attempt is
        // in flight, unrecorded, and stays counted.
        {1950, Do::count, 2, {1100}},
        {1960, Do::count, 3, {1100}}, // one more in flight; 1100 still counts
        // 1100 is old: the two in flight stay, with this one.
        {2001, Do::count, 3, {}},
        {2001, Do::record, 3, {2001}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("at " + std::to_string(s.at));
        set_time(s.at);
        if (s.what == Do::count) {
            EXPECT_EQ(st::count_attempt("alice", 900).count, s.count);
        } else {
            const st::RecordAnswer r = st::record_counted_failure("alice", kSsh);
            EXPECT_TRUE(r.ok) << r.why;
        }
        EXPECT_EQ(read_file(kAttempts), count_line("alice", s.count));
        std::string want;
        for (long t : s.records)
            want += failure_line("alice", t);
        EXPECT_EQ(file_exists(kFailures) ? read_file(kFailures) : "", want);
    }
    // Without an interval the records are neither read nor aged.
    set_time(100000);
    EXPECT_EQ(st::count_attempt("alice", 0).count, 4);
    EXPECT_EQ(read_file(kFailures), failure_line("alice", 2001));

    // A count forgotten alone leaves her records stale: never counted, and
    // gone with the next attempt of the interval.
    ASSERT_EQ(login_lock_attempts_clear("alice"), 0);
    // A failure whose count was forgotten meanwhile gets no record.
    EXPECT_TRUE(st::record_counted_failure("alice", kSsh).ok);
    EXPECT_EQ(read_file(kFailures), failure_line("alice", 2001));
    EXPECT_EQ(st::count_attempt("alice", 900).count, 1);
    EXPECT_EQ(read_file(kFailures), "");
    EXPECT_EQ(st::count_attempt("alice", 900).count, 2);

    // A record that cannot be written leaves the attempt counted, and says
    // which file.
    ::unlink(kFailures);
    ASSERT_EQ(::mkdir(kFailures, 0700), 0);
    write_file(std::string(kFailures) + "/x", "x");
    const st::RecordAnswer r = st::record_counted_failure("alice", kSsh);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find(kFailures), std::string::npos) << r.why;
    EXPECT_EQ(st::count_attempt("alice", 900).count, 3); // the records cannot be read: counted all the same
    EXPECT_EQ(read_file(kAttempts), count_line("alice", 3));
    ::unlink((std::string(kFailures) + "/x").c_str());
    ::rmdir(kFailures);
}

TEST_F(Failures, OtherUsersAndForeignLinesStayAsTheyWere)
{
    const std::string bob = failure_line("bob", 10), foreign = "not a record\n", bob_late = failure_line("bob", 1500);
    write_file(kFailures, bob + foreign + failure_line("alice", 10) + bob_late);
    write_file(kAttempts, count_line("bob", 2) + count_line("alice", 1));
    EXPECT_EQ(fail("alice", 1000, 900), 1); // her old record dropped out, so did her count
    EXPECT_EQ(read_file(kFailures), bob + foreign + bob_late + failure_line("alice", 1000));
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 2) + count_line("alice", 1));
    struct stat sb;
    ASSERT_EQ(::stat(kFailures, &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
}

TEST_F(Failures, EachUserKeepsHisLastRecordsAndTheCountGoesOn)
{
    const int n = static_cast<int>(st::kFailuresPerUser) + 6;
    fail("bob", 1);
    for (int i = 1; i <= n; ++i)
        ASSERT_EQ(fail("alice", 100 + i, 900), i);
    EXPECT_EQ(records_of("alice"), st::kFailuresPerUser);
    EXPECT_EQ(records_of("bob"), 1u);
    // The bound cut her records, not her count: her oldest record left is
    // failure 7.
    const st::FailuresAnswer a = st::recorded_failures();
    ASSERT_TRUE(a.can_tell) << a.why;
    ASSERT_EQ(a.users.size(), 2u);
    EXPECT_EQ(a.users[1].user, "alice");
    EXPECT_EQ(a.users[1].count, n);
    ASSERT_EQ(a.users[1].failures.size(), st::kFailuresPerUser);
    EXPECT_EQ(a.users[1].failures.front().time, 107);
    EXPECT_EQ(a.users[1].failures.back().time, 100 + n);
}

TEST_F(Failures, RecordsBeyondTheCountAreStaleAndGoAtTheNextFailure)
{
    fail("alice", 10);
    fail("alice", 20);
    // A good login (or the library's unlock) forgets the count alone.
    ASSERT_EQ(login_lock_attempts_clear("alice"), 0);
    st::FailuresAnswer a = st::recorded_failures();
    ASSERT_TRUE(a.can_tell);
    EXPECT_TRUE(a.users.empty());
    EXPECT_EQ(fail("alice", 30), 1);
    EXPECT_EQ(read_file(kFailures), failure_line("alice", 30));
    a = st::recorded_failures();
    ASSERT_EQ(a.users.size(), 1u);
    ASSERT_EQ(a.users[0].failures.size(), 1u);
    EXPECT_EQ(a.users[0].failures[0].time, 30);
    EXPECT_EQ(a.users[0].failures[0].source.host, kSsh.host);
}

TEST_F(Failures, AnUnlockAndForgettingTakeTheRecords)
{
    fail("alice", 10);
    fail("bob", 10);
    const st::UnlockAnswer u = st::unlock("alice");
    EXPECT_EQ(u.failures.state, st::Removed::removed);
    EXPECT_EQ(read_file(kFailures), failure_line("bob", 10));
    EXPECT_EQ(st::forget_failures("bob").state, st::Removed::removed);
    EXPECT_EQ(read_file(kFailures), "");
    EXPECT_EQ(st::forget_failures("bob").state, st::Removed::none);

    // Unlocking every account forgets the records of the locked users (as
    // their counts); the library's own unlock of all leaves the file alone.
    fail("alice", 20);
    fail("bob", 20);
    fail("carol", 20);
    ASSERT_EQ(login_lock_add(10, "alice"), 0);
    ASSERT_EQ(login_lock_add(10, "carol"), 0);
    const std::string all = read_file(kFailures);
    ASSERT_EQ(login_lock_clear_all(), 0);
    EXPECT_EQ(read_file(kFailures), all);
    ASSERT_EQ(login_lock_add(10, "alice"), 0);
    ASSERT_EQ(login_lock_add(10, "carol"), 0);
    const st::UnlockAnswer a = st::unlock_all(true);
    EXPECT_EQ(a.locks.state, st::Removed::removed);
    EXPECT_EQ(a.failures.state, st::Removed::removed);
    EXPECT_EQ(read_file(kFailures), failure_line("bob", 20));
    EXPECT_EQ(st::forget_all_failures().state, st::Removed::removed);
    EXPECT_EQ(read_file(kFailures), "");
}

TEST_F(Failures, ARecordThatCannotBeWrittenIsNotCountedEither)
{
    fail("alice", 10);
    // A directory (not empty) at the records' name: the store refuses it.
    ::unlink(kFailures);
    ASSERT_EQ(::mkdir(kFailures, 0700), 0);
    write_file(std::string(kFailures) + "/x", "x");
    const st::CountAnswer c = st::count_recorded_failure("alice", kSsh, 900);
    EXPECT_EQ(c.count, -1);
    EXPECT_NE(c.why.find(kFailures), std::string::npos) << c.why;
    EXPECT_EQ(read_file(kAttempts), count_line("alice", 1));
    ::unlink((std::string(kFailures) + "/x").c_str());
    ::rmdir(kFailures);
}

// A caller that leaves no descriptor free still has its failure counted
// and recorded: the store raises the limit for the call, and puts it back.
TEST_F(Failures, ALoweredDescriptorLimitStopsNeitherCountNorRecord)
{
    ChildOutcome out = in_child([] {
        set_time(100);
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0)
                highest = fd;
        struct rlimit before;
        ::getrlimit(RLIMIT_NOFILE, &before);
        struct rlimit low = before;
        low.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
        while (::open("/dev/null", O_RDONLY) >= 0) // not one descriptor free
            ;
        const int n = st::count_recorded_failure("alice", kSsh, 900).count;
        const size_t looked = st::recorded_failures().users.size();
        struct rlimit after;
        ::getrlimit(RLIMIT_NOFILE, &after);
        return std::to_string(n) + "," + std::to_string(looked) + "," +
               (after.rlim_cur == low.rlim_cur ? "restored" : "not restored");
    });
    EXPECT_EQ(out.summary(), "1,1,restored");
    EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
    EXPECT_EQ(read_file(kFailures), failure_line("alice", 100));
}

// ---- hostile files at the records' name -----------------------------------

class HostileFailures : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        if (std::string why = why_not_real_root("planting another user's files needs root"); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        ::unlink(kVictim);
        SandboxTest::TearDown();
    }
    static constexpr const char *kVictim = "/etc/orvex-victim";
    static constexpr const char *kNearVictim = "/var/db/victim";
};

TEST_F(HostileFailures, FilesAtTheRecordsName)
{
    const std::string victim_content = failure_line("root", 1) + "keep me\n";
    const std::string alice1 = count_line("alice", 1), alice2 = count_line("alice", 2);
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::string result;     // of one failure of alice, then a look
        std::string named, why; // the error line's file and reason; empty: none
        std::string attempts;   // the counter file after
    };
    const Case cases[] = {
        {"symbolic link", [] { ::symlink(kVictim, kFailures); }, "-1,cannot tell", kFailures, "symbolic link",
         alice1},
        {"symbolic link to nothing", [] { ::symlink("/etc/orvex-not-there", kFailures); }, "-1,cannot tell",
         kFailures, "symbolic link", alice1},
        {"another user's file",
         [&] {
             write_file(kFailures, victim_content, 0666);
             ::chown(kFailures, 2001, 3001);
         },
         "-1,cannot tell", kFailures, "owned by", alice1},
        {"FIFO", [] { ::mkfifo(kFailures, 0600); }, "-1,cannot tell", kFailures, "regular file", alice1},
        // A second name is the file itself, as with every store file.
        {"hard link", [] { ::link(kNearVictim, kFailures); }, "2,1", "", "", alice2},
        {"hard link at its temporary file", [] { ::link(kNearVictim, kFailuresTemp.c_str()); }, "2,1",
         kFailuresTemp, "links", alice2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        write_file(kVictim, victim_content, 0644);
        write_file(kNearVictim, victim_content, 0755);
        write_file(kAttempts, alice1);
        c.plant();
        ChildOutcome out = in_child(
            [] {
                set_time(5000);
                const int n = st::count_recorded_failure("alice", kSsh, 900).count;
                const st::FailuresAnswer a = st::recorded_failures();
                return std::to_string(n) + "," +
                       (a.can_tell ? std::to_string(a.users.empty() ? 0 : a.users[0].failures.size())
                                   : std::string("cannot tell"));
            },
            5);
        EXPECT_EQ(out.summary(), c.result);
        bool named = false;
        for (const std::string &line : out.log)
            named |= names_path(line, c.named) && line.find(c.why) != std::string::npos;
        if (c.named.empty())
            EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
        else
            EXPECT_TRUE(named) << testing::PrintToString(out.log);
        EXPECT_EQ(read_file(kAttempts), c.attempts);
        EXPECT_EQ(read_file(kVictim), victim_content);
        struct stat sb;
        ASSERT_EQ(::stat(kVictim, &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0644u);
        EXPECT_FALSE(file_exists(kFailuresTemp));
    }
    ::unlink(kNearVictim);
}

// ---- power cuts -------------------------------------------------------------

// A power cut at any point of a recorded failure leaves the counter file
// and the records each old or new, and the next failure works on them.
TEST_F(Failures, PowerCutsLeaveTheRecordsOldOrNew)
{
    // Records of other users over more than a block, so that a lost block
    // in the middle would show; alice has an old record that drops out.
    std::string others;
    for (int i = 0; others.size() < 5000; ++i)
        others += failure_line("u" + std::to_string(i), 4000, {"login", std::string(40, 'h'), "tty1"});
    const std::string old_alice = failure_line("alice", 100);
    const pc::Dir before = {{"login-failures", {others + old_alice, 0600}},
                            {"login-attempts", {count_line("bob", 1) + count_line("alice", 4), 0600}}};
    const pc::Dir after = {{"login-failures", {others + failure_line("alice", 5000), 0600}},
                           {"login-attempts", {count_line("bob", 1) + count_line("alice", 1), 0600}}};
    pc::materialize(before);
    set_time(5000);
    pc::Recorder recorder;
    recorder.start();
    ASSERT_EQ(st::count_recorded_failure("alice", kSsh, 900).count, 1);
    const pc::Recording rec = recorder.stop();
    ASSERT_EQ(pc::snapshot(), after);
    ASSERT_EQ(pc::final_state(rec), after);

    auto content = [](const pc::Dir &d, const char *name) {
        auto f = d.find(name);
        return f == d.end() ? std::string() : f->second.content;
    };
    size_t failing = 0, with_temp = 0;
    std::string first;
    const pc::Explored explored = pc::explore(rec, 4096, [&](const pc::Dir &state, const std::string &how) {
        with_temp += state.count("login-failures+") + state.count("login-attempts+") > 0;
        pc::materialize(state);
        clear_records();
        // The next caller reads the store (which completes a copy-back
        // that was cut short) and counts alice once more.
        const st::FailuresAnswer a = st::recorded_failures();
        const pc::Dir seen = pc::snapshot();
        std::string why;
        const std::string records = content(seen, "login-failures"), counts = content(seen, "login-attempts");
        if (records != content(before, "login-failures") && records != content(after, "login-failures"))
            why += "the records are neither old nor new: ..." + records.substr(records.size() > 200 ? records.size() - 200 : 0) + "\n";
        if (counts != content(before, "login-attempts") && counts != content(after, "login-attempts"))
            why += "the counter file is neither old nor new: " + counts + "\n";
        if (!a.can_tell)
            why += "the look cannot tell: " + a.why + "\n";
        set_time(5001);
        const int n = st::count_recorded_failure("alice", kSsh, 900).count;
        // With the old records, her old record drops out now: a count of 1.
        // With the new ones nothing drops out, and the counter goes on: 2,
        // or 5 when the power cut took the counter's change (never less
        // than the records of the interval).
        const bool new_records = records == content(after, "login-failures");
        const bool new_counts = counts == content(after, "login-attempts");
        if (n != (!new_records ? 1 : new_counts ? 2 : 5))
            why += "the next failure counted " + std::to_string(n) + "\n";
        const std::string next = read_file(kFailures);
        if (next.compare(0, others.size(), others) != 0)
            why += "other users' records were lost\n";
        if (!why.empty() && failing++ == 0)
            first = how + "\n" + pc::describe(state) + why;
    });
    std::printf("power cuts while a failure is recorded: %zu operations, %zu distinct states (%zu with a temporary "
                "file), %zu failing\n",
                rec.ops.size(), explored.states, with_temp, failing);
    EXPECT_GT(with_temp, 0u);
    EXPECT_EQ(failing, 0u) << first;
}

} // namespace
