// store_failures_test.cpp - the records of recent failed logins, one file
// per account in /var/db/login-failures.d, and the phases of a login over
// them, through the store's typed interface (the store's internal library,
// linked into this program): their lines and the escaping against hostile
// texts, attempts in flight and given up, the count that only the failures
// of the interval make, the bound per user, other accounts' files never
// touched, torn lines, the migration of the old single file, the operator's
// view, forgetting them, what a login opens and syncs, files that someone
// else put at their names, and power cuts at every write of a login.
#include "in_child.h"
#include "login_lock_codec.h"
#include "orvex-ui-util.h"
#include "power_cut.h"
#include "real_root.h"
#include "recorder.h"
#include "store.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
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

constexpr const char *kOldFailures = "/var/db/login-failures";
constexpr const char *kFolder = "/var/db/login-failures.d";

const st::FailureSource kSsh{"sshd", "192.0.2.7", "ssh"};

std::string failure_line(const std::string &user, long time, const st::FailureSource &s = kSsh)
{
    return st::failure_line(key(user), time, s.service, s.host, s.tty);
}

st::LoginRules rules(long interval = 0, int deny = 1000) { return st::LoginRules{deny, 10, interval}; }

// A failure with no preauth before it (authfail alone, or `lockout fail`).
int fail(const char *user, long at, long interval = 0, const st::FailureSource &s = kSsh)
{
    set_time(at);
    return st::fail_login(user, {}, 0, s, rules(interval)).count.count;
}

// The failure records of `user` in his file, as whole lines.
std::vector<long> record_times(const std::string &user)
{
    std::vector<long> out;
    const std::string content = read_file(records_file(user));
    for (size_t at = 0; at < content.size();) {
        const size_t nl = content.find('\n', at);
        const std::string line = content.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
        if (const auto f = st::parse_failure_line(line); f && f->key == key(user))
            out.push_back(static_cast<long>(f->time));
        at = nl == std::string::npos ? content.size() : nl + 1;
    }
    return out;
}
size_t records_of(const std::string &user) { return record_times(user).size(); }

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

TEST(AttemptLine, ReadBackAsWrittenAndNothingElse)
{
    const std::string k = key("alice");
    const st::AttemptFields a{1700000000, st::AttemptMark::begun, 4242, 7};
    const std::string line = st::attempt_line(k, a);
    EXPECT_EQ(line, k + "|1700000000|+4242.7\n");
    const auto back = st::parse_attempt_line(line, k);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->time, a.time);
    EXPECT_EQ(back->pid, 4242);
    EXPECT_EQ(back->seq, 7u);
    EXPECT_EQ(st::parse_attempt_line(st::attempt_line(k, {5, st::AttemptMark::given_up, 1, 2}), k)->mark,
              st::AttemptMark::given_up);
    const char *bad[] = {
        "KEY|1|+42.7",      // torn: no newline
        "KEY|1|*42.7\n",    // no mark
        "KEY|1|+42\n",      // no sequence
        "KEY|1|+-42.7\n",   // a signed pid
        "KEY|1|+0.7\n",     // no process
        "KEY|1|+4294967296.7\n", // beyond pid_t: kill() would take it for 0, the caller's own group
        "KEY|1|+2147483648.7\n", // beyond pid_t: a process group
        "KEY||+42.7\n",     // no time
        "KEY|1|+42.7|x\n",  // more
        "KEY|1|+42.7x\n",
        "\0\0\0KEY|1|+42.7\n", // behind a block that never reached the disk
    };
    for (const char *b : bad) {
        std::string l = b;
        if (const size_t at = l.find("KEY"); at != std::string::npos)
            l.replace(at, 3, k);
        EXPECT_FALSE(st::parse_attempt_line(l, k).has_value()) << b;
    }
    EXPECT_FALSE(st::parse_attempt_line(line, key("bob")).has_value()) << "another user's line";
}

// ---- counting and recording -----------------------------------------------

class Failures : public SandboxTest {};

TEST_F(Failures, OnlyTheFailuresOfTheIntervalCount)
{
    // alice fails with fail_interval 900 and no preauth; each step: the
    // time, the count that the step gives (and the counter file then holds),
    // her records.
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

TEST_F(Failures, AnAttemptIsInFlightUntilItFailsAndOnlyOldFailuresAgeOut)
{
    // A login's phases: begin (preauth) counts the attempt in flight, in
    // her own records only; fail ends it, raising the counter.  Each step:
    // the time, the phase, the number or count it gives, the counter after
    // it (0: no line), her records' times.
    enum class Do { begin, fail_last, fail_first };
    struct Step {
        long at;
        Do what;
        int number;
        int counter;
        std::vector<long> records;
    };
    const Step steps[] = {
        {1000, Do::begin, 1, 0, {}},
        {1000, Do::fail_last, 1, 1, {1000}},
        {1100, Do::begin, 2, 1, {1000}},
        {1100, Do::fail_last, 2, 2, {1000, 1100}},
        // 1000 is 950 seconds old: subtracted and dropped.
        {1950, Do::begin, 2, 1, {1100}},
        {1960, Do::begin, 3, 1, {1100}}, // the one at 1950 is in flight
        // 1100 is old: subtracted; the two in flight never are, however old.
        {5000, Do::begin, 3, 0, {}},
        {5001, Do::fail_first, 1, 1, {5001}},
    };
    std::vector<st::AttemptToken> open;
    for (const Step &s : steps) {
        SCOPED_TRACE("at " + std::to_string(s.at));
        set_time(s.at);
        if (s.what == Do::begin) {
            const st::LoginAnswer a = st::begin_login("alice", rules(900));
            EXPECT_EQ(a.count.count, s.number) << a.count.why;
            ASSERT_TRUE(a.attempt);
            open.push_back(a.attempt);
        } else {
            const st::AttemptToken t = s.what == Do::fail_last ? open.back() : open.front();
            open.erase(s.what == Do::fail_last ? open.end() - 1 : open.begin());
            const st::LoginAnswer a = st::fail_login("alice", t, 1, kSsh, rules(900));
            EXPECT_EQ(a.count.count, s.number) << a.count.why;
            EXPECT_TRUE(a.recorded.ok) << a.recorded.why;
        }
        EXPECT_EQ(read_file(kAttempts), s.counter ? count_line("alice", s.counter) : "");
        EXPECT_EQ(record_times("alice"), s.records);
    }
}

// Two logins held at the prompt, a good login of the same user: the good
// login forgets the failures before it, not the two in flight, which then
// fail as failures of their own.  From the good login on, at most deny
// passwords are tested.
TEST_F(Failures, AGoodLoginNeverForgetsAnAttemptInFlight)
{
    const st::LoginRules r = rules(0, 3);
    ASSERT_EQ(fail("alice", 100), 1);
    const st::LoginAnswer a1 = st::begin_login("alice", r), a2 = st::begin_login("alice", r);
    ASSERT_EQ(a1.count.count, 2);
    ASSERT_EQ(a2.count.count, 3);
    // Her own login in a third window: refused, three are under way.
    EXPECT_EQ(st::begin_login("alice", r).count.count, 4);
    ASSERT_EQ(st::unlock("alice").locks.state, st::Removed::removed);
    // The failure before is forgotten by the unlock; her next login goes through.
    const st::LoginAnswer good = st::begin_login("alice", r);
    ASSERT_EQ(good.count.count, 3); // the two in flight and this one
    const st::LoginAnswer ok = st::succeed_login("alice", good.attempt, true);
    EXPECT_EQ(ok.lock.state, st::Lock::not_locked);
    EXPECT_EQ(read_file(kAttempts), "");
    int tested = 0; // passwords tested after the good login
    for (const st::AttemptToken &t : {a1.attempt, a2.attempt}) {
        ++tested;
        st::fail_login("alice", t, 0, kSsh, r);
    }
    for (int i = 0; i < 5; ++i) {
        const st::LoginAnswer b = st::begin_login("alice", r);
        if (!b.attempt)
            break; // refused before its password
        ++tested;
        st::fail_login("alice", b.attempt, b.count.count, kSsh, r);
    }
    EXPECT_EQ(tested, r.deny);
    login_lock_record lock{};
    EXPECT_EQ(st::look_lock("alice", lock).state, st::Lock::locked);
}

TEST_F(Failures, GivenUpAttemptsCountAsFailuresAndAgeAsThey)
{
    const st::LoginRules r = rules(5, 3);
    // Three attempts given up at the prompt, 6 seconds apart: each is a
    // failure at its own time, and with fail_interval 5 each has aged out
    // by the next.
    for (long t = 1000; t < 1018; t += 6) {
        set_time(t);
        const st::LoginAnswer a = st::begin_login("alice", r);
        ASSERT_EQ(a.count.count, 1) << "at " << t;
        st::give_up_login("alice", a.attempt, kSsh);
        EXPECT_EQ(read_file(kAttempts), count_line("alice", 1));
        st::give_up_login("alice", a.attempt, kSsh); // once only
        EXPECT_EQ(read_file(kAttempts), count_line("alice", 1));
    }
    EXPECT_EQ(record_times("alice"), std::vector<long>{1012});
    // An attempt whose process has gone without a word (killed) is given up
    // too: it counts, and ages from its time; one in flight never ages.
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ::waitpid(child, nullptr, 0);
    set_time(2000);
    std::ofstream(records_file("alice"), std::ios::app)
        << st::attempt_line(key("alice"), {2000, st::AttemptMark::begun, child, 1});
    const st::LoginAnswer in_flight = st::begin_login("alice", r);
    EXPECT_EQ(in_flight.count.count, 2); // the killed one and this one (the failure at 1012 has aged)
    set_time(2010);
    EXPECT_EQ(st::begin_login("alice", r).count.count, 2) << "the killed one aged out, the one in flight stays";
}

// The program's own lstat(), which counts the looks at /var/db (the first
// of the folder chain that each call of the store checks) and hands on.
long store_folder_looks = 0;

} // namespace

extern "C" int lstat(const char *path, struct stat *st)
{
    if (std::strcmp(path, "/var/db") == 0)
        ++store_folder_looks;
    static auto real = reinterpret_cast<int (*)(const char *, struct stat *)>(dlsym(RTLD_NEXT, "lstat"));
    return real(path, st);
}

namespace {

// A user's file made anew (records beyond his count dropped) keeps the
// attempts that still count: one in flight, and one given up.
TEST_F(Failures, AFileMadeAnewKeepsTheAttemptsThatCount)
{
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ::waitpid(child, nullptr, 0);
    set_time(100);
    const st::LoginAnswer flying = st::begin_login("alice", rules(0, 10));
    ASSERT_TRUE(flying.attempt);
    std::ofstream(records_file("alice"), std::ios::app)
        << failure_line("alice", 10) + failure_line("alice", 20) // stale: no count
        << st::attempt_line(key("alice"), {90, st::AttemptMark::begun, child, 1});
    EXPECT_EQ(fail("alice", 110), 1);
    EXPECT_EQ(record_times("alice"), std::vector<long>{110});
    // Her count, the one in flight, the one given up, and this one.
    EXPECT_EQ(st::begin_login("alice", rules(0, 10)).count.count, 4);
}

// The counter file's identity as fstat gives it now, as a hint names it.
st::CounterIdentity counter_identity()
{
    struct stat sb;
    if (::stat(kAttempts, &sb) != 0)
        return {};
    return st::CounterIdentity{static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino), sb.st_size,
                               sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec,
                               sb.st_ctim.tv_sec * 1000000000LL + sb.st_ctim.tv_nsec};
}

// Other accounts' records are never opened, read or written by a login.
class Opens : public orvex::test::FsObserver {
public:
    void seen(const orvex::test::FsCall &call) override
    {
        using K = orvex::test::FsCall::Kind;
        if (call.kind == K::open && call.path && std::strncmp(call.path, "/var/db", 7) == 0) {
            ++opened[call.path];
            paths[call.fd] = call.path;
        }
        if (call.kind == K::close)
            paths.erase(call.fd);
        if (call.kind == K::read)
            if (auto p = paths.find(call.fd); p != paths.end())
                read[p->second] += call.length;
        if (call.kind == K::fsync || call.kind == K::fdatasync)
            ++fsyncs;
        if (call.kind == K::write || call.kind == K::ftruncate)
            ++writes;
    }
    std::map<std::string, int> opened;
    std::map<std::string, size_t> read; // bytes read from each path
    int fsyncs = 0, writes = 0;

private:
    std::map<int, std::string> paths;
};

// The counter file is every account's: a login reads the line of its own
// user alone, where his records' hint says it is, while nothing else has
// changed the counter file since his last phase, and the whole file once
// after anything else did.
TEST_F(Failures, ALoginReadsItsOwnCounterLineAloneWhileNothingElseChangesIt)
{
    ASSERT_EQ(fail("carol", 10), 1); // the folder made
    std::string crowd;
    for (int i = 0; i < 10000; ++i)
        crowd += count_line("user" + std::to_string(i), 64);
    write_file(kAttempts, crowd + count_line("carol", 1));
    const size_t whole = read_file(kAttempts).size();
    const st::LoginRules r = rules(0, 1000);
    Opens opens;
    auto counter_bytes = [&](auto &&phase) {
        opens.read.clear();
        orvex::test::set_observer(&opens);
        phase();
        orvex::test::set_observer(nullptr);
        return opens.read[kAttempts];
    };
    st::AttemptToken t;
    auto begin = [&](int number) {
        const st::LoginAnswer b = st::begin_login("alice", r);
        EXPECT_EQ(b.count.count, number) << b.count.why;
        t = b.attempt;
    };
    auto failure = [&](int count) { EXPECT_EQ(st::fail_login("alice", t, 0, kSsh, r).count.count, count); };
    auto success = [&] { EXPECT_EQ(st::succeed_login("alice", t, true).forgot.state, st::Removed::removed); };
    struct Step {
        const char *what;
        std::function<void()> phase;
        size_t least, most; // bytes read from the counter file
    };
    const size_t line = st::kLineMax + 1;
    const Step steps[] = {
        {"her first phase: no hint yet", [&] { begin(1); }, whole, 2 * whole},
        {"her first failure: a new line, appended in place", [&] { failure(1); }, 0, 0},
        {"her line, appended", [&] { begin(2); }, 1, line},
        {"her count raised in place", [&] { failure(2); }, 1, line},
        {"her line alone", [&] { begin(3); }, 1, line},
        {"her count raised in place again", [&] { failure(3); }, 1, line},
        {"her line alone again", [&] { begin(4); }, 1, line},
        {"a good login forgets her count: the rewrite", success, whole, 2 * whole},
        {"no line of hers, without a read", [&] { begin(1); }, 0, 0},
        {"still none", [&] { EXPECT_EQ(st::succeed_login("alice", t, true).forgot.state, st::Removed::none); }, 0, 0},
        // Another account's failure changes the file: one whole read.
        {"after another account's failure",
         [&] {
             ASSERT_EQ(login_lock_attempts_update("user7"), 65);
             opens.read.clear();
             begin(1);
         },
         whole, 2 * whole},
        {"and the hint again", [&] { EXPECT_EQ(st::succeed_login("alice", t, true).forgot.state, st::Removed::none); },
         0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const size_t n = counter_bytes(s.phase);
        EXPECT_GE(n, s.least);
        EXPECT_LE(n, s.most);
    }
}

// A hint is trusted only where it is the user's, whole, and names the
// counter file as it is: a change by another writer, of the same size,
// another user's hint, a damaged one, each is no hint, and the count is
// read from the file.
TEST_F(Failures, AHintThatIsNotHisOrNotOfTheFileAsItIsIsNoHint)
{
    ASSERT_EQ(fail("carol", 10), 1);
    // "alicf" has a key as long as "alice"'s: a writer turns her line into
    // one of alice's, in place, one byte.
    ASSERT_EQ(key("alicf").size(), key("alice").size());
    const std::string counts = count_line("bob", 2) + count_line("alicf", 7) + count_line("carol", 1);
    struct Case {
        const char *what;
        std::function<void()> spoil; // after alice's good login left her hint ("no line")
    };
    auto alice_hint = [] { return read_file(records_file("alice")).substr(0, st::hint_width(key("alice"))); };
    auto set_hint = [](const std::string &hint) {
        const std::string content = read_file(records_file("alice"));
        write_file(records_file("alice"), hint + content.substr(content.find('\n') + 1));
    };
    // Gives her a line through the library's function, which keeps no
    // hint, and the lie that her hint would then tell were it trusted: "no
    // line of hers", naming the counter file as it now is.
    auto lie = [&] {
        std::optional<st::CounterHint> h = st::parse_hint_line(alice_hint(), key("alice"));
        EXPECT_TRUE(h.has_value());
        EXPECT_EQ(login_lock_attempts_update("alice"), 1);
        st::CounterHint told = h.value_or(st::CounterHint{});
        told.id = counter_identity();
        told.where = st::HintWhere::none;
        return told;
    };
    // Her count as the counter file holds it (her last line), or -1.
    auto stored_count = [](const char *user) {
        long n = -1;
        for (const st::StoredCount &c : st::stored_counts().counts)
            if (c.user == user)
                n = c.count;
        return n;
    };
    const Case cases[] = {
        {"another writer's change of the same size",
         [] {
             const int fd = ::open(kAttempts, O_WRONLY);
             const std::string line = count_line("bob", 2);
             const off_t at = static_cast<off_t>(line.size() + key("alicf").size() - 2); // the "2" of 102
             ASSERT_EQ(::pwrite(fd, "1", 1, at), 1);
             ::close(fd);
         }},
        // The hint as it would be, naming the file as it is, but of bob, or
        // with one byte of it changed: the file holds a line of hers.
        {"bob's hint in her file", [&] { set_hint(st::hint_line(key("bob"), lie())); }},
        {"a damaged hint",
         [&] {
             std::string damaged = st::hint_line(key("alice"), lie());
             ASSERT_TRUE(st::parse_hint_line(damaged, key("alice")).has_value()); // whole, it would be trusted
             damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
             set_hint(damaged);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kAttempts, counts);
        ::unlink(records_file("alice").c_str());
        set_time(100);
        st::LoginAnswer b = st::begin_login("alice", rules());
        ASSERT_EQ(b.count.count, 1);
        ASSERT_EQ(st::succeed_login("alice", b.attempt, true).forgot.state, st::Removed::none);
        ASSERT_TRUE(st::parse_hint_line(alice_hint(), key("alice")).has_value());
        c.spoil();
        // Her line, of the writer's or of the library's function: 7 or 1.
        const long stored = stored_count("alice");
        ASSERT_GT(stored, 0);
        b = st::begin_login("alice", rules());
        EXPECT_EQ(b.count.count, stored + 1);
        EXPECT_EQ(st::fail_login("alice", b.attempt, 0, kSsh, rules()).count.count, stored + 1);
        EXPECT_EQ(stored_count("alice"), stored + 1);
    }
}

TEST_F(Failures, TenThousandOtherAccountsAreNeitherReadNorWritten)
{
    // The folder made by a first login, then 10,000 other accounts' files.
    ASSERT_EQ(fail("alice", 10), 1);
    std::string bob_like;
    for (int i = 0; i < 64; ++i)
        bob_like += failure_line("x", 5000 + i); // another key: not a record of theirs, kept all the same
    std::map<std::string, std::string> others;
    for (int i = 0; i < 10000; ++i) {
        const std::string user = "user" + std::to_string(i);
        std::string content;
        for (int j = 0; j < 64; ++j)
            content += failure_line(user, 4000 + j);
        if (i % 1000 == 0)
            content += key(user) + "|4100|ss"; // a torn last line
        write_file(records_file(user), content);
        if (i % 97 == 0)
            others[records_file(user)] = content;
    }
    Opens opens;
    orvex::test::set_observer(&opens);
    set_time(5000);
    const st::LoginAnswer b = st::begin_login("alice", rules(900, 5));
    const st::LoginAnswer f = st::fail_login("alice", b.attempt, b.count.count, kSsh, rules(900, 5));
    const st::LoginAnswer b2 = st::begin_login("alice", rules(900, 5));
    const st::LoginAnswer g = st::succeed_login("alice", b2.attempt, true);
    orvex::test::set_observer(nullptr);
    EXPECT_EQ(f.count.count, 1) << f.count.why; // her failure at 10 has aged
    EXPECT_EQ(g.forgot.state, st::Removed::removed);
    for (const auto &[path, n] : opens.opened)
        EXPECT_TRUE(path.find(kFolder) == std::string::npos || path == kFolder || path.find(records_file("alice")) == 0)
            << path << " opened " << n << " times";
    for (const auto &[path, content] : others)
        EXPECT_EQ(read_file(path), content) << path;
    // The operator's view reads them all: only the counted are shown.
    ASSERT_EQ(fail("user5", 5000), 1);
    const st::FailuresAnswer all = st::recorded_failures();
    ASSERT_TRUE(all.can_tell) << all.why;
    ASSERT_EQ(all.users.size(), 1u);
    EXPECT_EQ(all.users[0].user, "user5");
    EXPECT_EQ(all.users[0].failures.size(), 1u);
}

TEST_F(Failures, ATornLastLineSpoilsNoRecord)
{
    ASSERT_EQ(fail("alice", 10), 1);
    ASSERT_EQ(fail("bob", 10), 1);
    // A power cut left the end of each file torn, no newline.
    std::ofstream(records_file("alice"), std::ios::app) << key("alice") + "|11|ssh";
    std::ofstream(records_file("bob"), std::ios::app) << key("bob") + "|11|ssh";
    const std::string bob = read_file(records_file("bob"));
    EXPECT_EQ(fail("alice", 20), 2);
    EXPECT_EQ(record_times("alice"), (std::vector<long>{10, 20}));
    EXPECT_EQ(read_file(records_file("bob")), bob);
    const st::FailuresAnswer all = st::recorded_failures();
    ASSERT_TRUE(all.can_tell);
    ASSERT_EQ(all.users.size(), 2u);
    EXPECT_EQ(all.users[0].failures.size(), 2u);
    EXPECT_EQ(all.users[1].failures.size(), 1u);
}

TEST_F(Failures, TheOldRecordsFileIsTakenIntoTheFolderOnce)
{
    const std::string old = failure_line("alice", 100) + failure_line("bob", 100) + "not a record\n" +
                            failure_line("alice", 200) + key("bob") + "|300|torn";
    write_file(kOldFailures, old);
    write_file(kAttempts, count_line("alice", 2) + count_line("bob", 1));
    ASSERT_FALSE(file_exists(kFolder));
    // Before the folder is made, the operator's view reads the old file.
    st::FailuresAnswer all = st::recorded_failures();
    ASSERT_TRUE(all.can_tell) << all.why;
    ASSERT_EQ(all.users.size(), 2u);
    EXPECT_EQ(all.users[0].failures.size(), 2u);
    // The first login makes the folder from it, and the old file goes.
    set_time(250);
    const st::LoginAnswer b = st::begin_login("carol", rules(900));
    EXPECT_EQ(b.count.count, 1) << b.count.why;
    EXPECT_FALSE(file_exists(kOldFailures));
    struct stat sb;
    ASSERT_EQ(::lstat(kFolder, &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(records_file("alice")), failure_line("alice", 100) + failure_line("alice", 200));
    EXPECT_EQ(read_file(records_file("bob")), failure_line("bob", 100));
    all = st::recorded_failures();
    ASSERT_TRUE(all.can_tell) << all.why;
    ASSERT_EQ(all.users.size(), 2u);
    EXPECT_EQ(all.users[0].failures.size(), 2u);
    EXPECT_EQ(all.users[1].failures.size(), 1u);
    // A migration cut short (the folder built under its own name, never
    // renamed) is built again from the old file, which stayed.
    orvex::sandbox::clear_store();
    write_file(kOldFailures, old);
    ASSERT_EQ(::mkdir("/var/db/login-failures.d+", 0700), 0);
    write_file("/var/db/login-failures.d+/616c696365", "half\n");
    write_file(kAttempts, count_line("alice", 2));
    ASSERT_EQ(fail("alice", 260, 900), 3);
    EXPECT_EQ(record_times("alice"), (std::vector<long>{100, 200, 260}));
    EXPECT_FALSE(file_exists("/var/db/login-failures.d+"));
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
    // The library's unlock forgets the count alone.
    ASSERT_EQ(login_lock_attempts_clear("alice"), 0);
    st::FailuresAnswer a = st::recorded_failures();
    ASSERT_TRUE(a.can_tell);
    EXPECT_TRUE(a.users.empty());
    EXPECT_EQ(fail("alice", 30), 1);
    EXPECT_EQ(record_times("alice"), std::vector<long>{30});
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
    EXPECT_EQ(records_of("alice"), 0u);
    EXPECT_EQ(records_of("bob"), 1u);
    EXPECT_EQ(st::forget_failures("bob").state, st::Removed::removed);
    EXPECT_EQ(records_of("bob"), 0u);
    EXPECT_EQ(st::forget_failures("bob").state, st::Removed::none);

    // Unlocking every account forgets the records of the locked users (as
    // their counts); the library's own unlock of all leaves them alone.
    fail("alice", 20);
    fail("bob", 20);
    fail("carol", 20);
    ASSERT_EQ(login_lock_add(10, "alice"), 0);
    ASSERT_EQ(login_lock_add(10, "carol"), 0);
    ASSERT_EQ(login_lock_clear_all(), 0);
    EXPECT_EQ(records_of("alice") + records_of("bob") + records_of("carol"), 3u);
    ASSERT_EQ(login_lock_add(10, "alice"), 0);
    ASSERT_EQ(login_lock_add(10, "carol"), 0);
    const st::UnlockAnswer a = st::unlock_all(true);
    EXPECT_EQ(a.locks.state, st::Removed::removed);
    EXPECT_EQ(a.failures.state, st::Removed::removed);
    EXPECT_EQ(records_of("alice") + records_of("carol"), 0u);
    EXPECT_EQ(records_of("bob"), 1u);
    // A reset of every account is one call: locks, counts and records, the
    // attempts in flight kept.
    ASSERT_EQ(login_lock_add(10, "bob"), 0);
    const st::LoginAnswer flying = st::begin_login("carol", rules());
    const st::ResetAnswer r = st::reset_all();
    EXPECT_EQ(r.locks.state, st::Removed::removed);
    EXPECT_EQ(r.counts.state, st::Removed::removed);
    EXPECT_EQ(r.users, 1u);
    EXPECT_EQ(read_file(kAttempts), "");
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(records_of("bob"), 0u);
    EXPECT_EQ(st::begin_login("carol", rules()).count.count, 2) << "the attempt in flight was forgotten";
    (void)flying;
}

TEST_F(Failures, ARecordThatCannotBeWrittenIsNotCountedEither)
{
    fail("alice", 10);
    // A directory at her records' name: the store refuses it.
    ::unlink(records_file("alice").c_str());
    ASSERT_EQ(::mkdir(records_file("alice").c_str(), 0700), 0);
    const st::CountAnswer c = st::fail_login("alice", {}, 0, kSsh, rules(900)).count;
    EXPECT_EQ(c.count, -1);
    EXPECT_NE(c.why.find(records_file("alice")), std::string::npos) << c.why;
    EXPECT_EQ(read_file(kAttempts), count_line("alice", 1));
    // A login's attempt cannot be counted either: refused before its password.
    const st::LoginAnswer b = st::begin_login("alice", rules(900));
    EXPECT_EQ(b.count.count, -1);
    EXPECT_FALSE(b.attempt);
    ::rmdir(records_file("alice").c_str());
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
        const st::LoginAnswer b = st::begin_login("alice", rules(900, 5));
        const int n = st::fail_login("alice", b.attempt, b.count.count, kSsh, rules(900, 5)).count.count;
        const size_t looked = st::recorded_failures().users.size();
        struct rlimit after;
        ::getrlimit(RLIMIT_NOFILE, &after);
        return std::to_string(n) + "," + std::to_string(looked) + "," +
               (after.rlim_cur == low.rlim_cur ? "restored" : "not restored");
    });
    EXPECT_EQ(out.summary(), "1,1,restored");
    EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
    EXPECT_EQ(record_times("alice"), std::vector<long>{100});
}

// What one login opens and syncs: each store file once at most, and no
// sync for a good login of a user without failures.
TEST_F(Failures, ALoginOpensEachFileOnceAndSyncsOnlyWhatItNeeds)
{
    ASSERT_EQ(fail("carol", 1), 1); // the folder and the files made once
    struct Step {
        const char *what;
        bool fails;
        int fsyncs; // of the whole login
    };
    // A failure: her first line appended to the counter file in place (carol's
    // is there), or a count the file holds raised in place: the counter's
    // fdatasync and the record's fsync; a good login that forgets a count,
    // the counter's rewrite (the temporary file twice, the folder, the
    // copy-back).
    const Step steps[] = {
        {"a success without failures", false, 0},
        {"a failure", true, 2},
        {"another failure", true, 2},
        {"a success after failures", false, 4},
        {"a success again", false, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        Opens opens;
        std::map<std::string, int> most; // opens of each file in one phase
        auto phase = [&](auto &&run) {
            opens.opened.clear();
            store_folder_looks = 0;
            orvex::test::set_observer(&opens);
            run();
            orvex::test::set_observer(nullptr);
            for (const auto &[path, n] : opens.opened)
                most[path] = std::max(most[path], n);
            EXPECT_EQ(store_folder_looks, 1) << "the folder chain is checked once a phase";
        };
        st::LoginAnswer b;
        phase([&] { b = st::begin_login("alice", rules(900, 5)); });
        ASSERT_TRUE(b.attempt) << b.count.why;
        if (s.fails)
            phase([&] { st::fail_login("alice", b.attempt, b.count.count, kSsh, rules(900, 5)); });
        else
            phase([&] { st::succeed_login("alice", b.attempt, true); });
        EXPECT_EQ(opens.fsyncs, s.fsyncs);
        for (const auto &[path, n] : most) {
            if (path.back() != '+' && path != "/var/db" && path != kFolder) { // a rewrite's temporary file, a folder's sync
                EXPECT_EQ(n, 1) << path;
            }
        }
        EXPECT_EQ(most.count(kOldFailures), 0u);
    }
}

// A failure that raises a count the counter file holds overwrites its
// digits in place only where that gives exactly the rewrite's bytes (and
// mode): her one line in the store's own form, as many digits (or one more
// when her line is the file's last), every line one the rewrite keeps, and
// the bytes that change within one 512-byte piece; her first line is
// appended in place after a last line that has its newline (into an empty
// file, with a sync of the folder for its name).  Every case, in place or not, must leave what the rewrite leaves,
// through the library's function and through a failed login alike.
TEST_F(Failures, ACountIsRaisedInPlaceOnlyWhereTheRewriteGivesTheSameBytes)
{
    const std::string alice = key("alice");
    const std::string bob2 = count_line("bob", 2), carol1 = count_line("carol", 1);
    // A line that ends where her digits would begin at byte 511.
    const std::string pad = std::string(511 - alice.size() - 1 - 3, 'p') + "|1\n";
    ASSERT_EQ(pad.size() + alice.size() + 1, 511u);
    struct Case {
        const char *what;
        std::string before;
        mode_t mode;
        bool in_place;
        std::string after;          // the rewrite's bytes
        std::string after_exported; // where the library's function differs (its duplicates each raised)
    };
    const Case cases[] = {
        {"her one line among others", bob2 + count_line("alice", 3) + carol1, 0600, true,
         bob2 + count_line("alice", 4) + carol1, ""},
        {"her count of 0", count_line("alice", 0) + bob2, 0600, true, count_line("alice", 1) + bob2, ""},
        {"the one digit that changes beyond the first piece", pad + count_line("alice", 18), 0600, true,
         pad + count_line("alice", 19), ""},
        {"digits that change on both sides of a piece's edge", pad + count_line("alice", 19), 0600, false,
         pad + count_line("alice", 20), ""},
        {"9 to 10, her line the last", bob2 + count_line("alice", 9), 0600, true, bob2 + count_line("alice", 10), ""},
        {"9 to 10, a line after hers", count_line("alice", 9) + bob2, 0600, false, count_line("alice", 10) + bob2, ""},
        {"9 to 10 across a piece's edge", pad + count_line("alice", 9), 0600, false, pad + count_line("alice", 10),
         ""},
        {"her first line", bob2 + carol1, 0600, true, bob2 + carol1 + count_line("alice", 1), ""},
        {"her first line after lines the rewrite would drop", bob2 + "junk\n", 0600, true,
         bob2 + "junk\n" + count_line("alice", 1), ""},
        {"her first line into an empty file", "", 0600, true, count_line("alice", 1), ""},
        {"her first line across a piece's edge", pad, 0600, false, pad + count_line("alice", 1), ""},
        {"a line without a separator", bob2 + "junk\n" + count_line("alice", 3), 0600, false,
         bob2 + count_line("alice", 4), ""},
        {"an empty line", count_line("alice", 3) + "\n" + bob2, 0600, false, count_line("alice", 4) + bob2, ""},
        {"a line over the limit", std::string(700, 'x') + "|1\n" + count_line("alice", 3), 0600, false,
         std::string(700, 'x') + "|1\n" + count_line("alice", 4), ""},
        {"her two lines", count_line("alice", 1) + bob2 + count_line("alice", 3), 0600, false,
         count_line("alice", 4) + bob2 + count_line("alice", 4), count_line("alice", 2) + bob2 + count_line("alice", 4)},
        {"her count as 0x4", alice + "|0x4\n" + bob2, 0600, false, count_line("alice", 5) + bob2, ""},
        {"her count as \" 9\", as long as 10", alice + "| 9\n" + bob2, 0600, false, count_line("alice", 10) + bob2, ""},
        {"her count as +9", alice + "|+9\n" + bob2, 0600, false, count_line("alice", 10) + bob2, ""},
        {"her line last, without its newline", bob2 + alice + "|3", 0600, false, bob2 + count_line("alice", 4), ""},
        {"another's line last, without its newline", count_line("alice", 3) + key("bob") + "|2", 0600, false,
         count_line("alice", 4) + key("bob") + "|2", ""},
        {"a mode the rewrite changes", count_line("alice", 3), 0644, false, count_line("alice", 4), ""},
    };
    for (const Case &c : cases) {
        for (const bool exported : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (exported ? ", the library's function" : ", a failed login"));
            orvex::sandbox::clear_store();
            write_file(kAttempts, c.before, c.mode);
            ::chmod(kAttempts, c.mode);
            pc::Recorder recorder;
            recorder.start();
            const int n = exported ? login_lock_attempts_update("alice") : fail("alice", 100);
            const pc::Recording rec = recorder.stop();
            EXPECT_GT(n, 0);
            const std::string want = exported && !c.after_exported.empty() ? c.after_exported : c.after;
            EXPECT_EQ(read_file(kAttempts), want);
            struct stat st;
            ASSERT_EQ(::stat(kAttempts, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            bool rewritten = false;
            int counter_syncs = 0;
            for (const pc::Op &op : rec.ops) {
                rewritten |= op.name == "login-attempts+";
                counter_syncs += op.name == "login-attempts" &&
                                 (op.kind == pc::Op::Kind::fsync || op.kind == pc::Op::Kind::datasync);
            }
            EXPECT_EQ(rewritten, !c.in_place);
            if (c.in_place) {
                EXPECT_EQ(counter_syncs, 1);
            }
        }
    }
}

// ---- hostile files at the records' names --------------------------------

class HostileFailures : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("planting another user's files needs root");
    }
    void TearDown() override
    {
        ::unlink(kVictim);
        SandboxTest::TearDown();
    }
    static constexpr const char *kVictim = "/etc/orvex-victim";
};

TEST_F(HostileFailures, FilesAtTheRecordsNames)
{
    const std::string victim_content = failure_line("alice", 4999) + "keep me\n";
    const std::string alice = records_file("alice");
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::string named, why; // the error line's file and reason
    };
    const Case cases[] = {
        {"symbolic link", [&] { ::symlink(kVictim, alice.c_str()); }, alice, "symbolic link"},
        {"another user's file",
         [&] {
             write_file(alice, victim_content, 0666);
             ::chown(alice.c_str(), 2001, 3001);
         },
         alice, "owned by"},
        {"FIFO", [&] { ::mkfifo(alice.c_str(), 0600); }, alice, "regular file"},
        {"hard link",
         [&] {
             write_file("/var/db/victim", victim_content);
             ::link("/var/db/victim", alice.c_str());
         },
         alice, "links"},
        {"the folder a symbolic link",
         [] {
             ::rmdir(kFolder);
             ::mkdir("/var/db/elsewhere", 0700);
             ::symlink("/var/db/elsewhere", kFolder);
         },
         kFolder, "symbolic link"},
        {"the folder writable by others", [] { ::chmod(kFolder, 0777); }, kFolder, "others may write"},
        {"the folder another user's", [] { ::chown(kFolder, 2001, 3001); }, kFolder, "owned by user 2001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        ::rmdir("/var/db/elsewhere");
        ASSERT_EQ(::mkdir(kFolder, 0700), 0);
        write_file(kVictim, victim_content, 0644);
        write_file(kAttempts, count_line("alice", 1));
        c.plant();
        ChildOutcome out = in_child(
            [] {
                set_time(5000);
                const st::LoginAnswer b = st::begin_login("alice", rules(900, 5));
                const int n = st::fail_login("alice", {}, 0, kSsh, rules(900, 5)).count.count;
                const st::FailuresAnswer a = st::recorded_failures();
                return std::to_string(b.count.count) + "," + std::to_string(n) + "," +
                       (a.can_tell ? "told" : "cannot tell");
            },
            5);
        // Refused: not counted, neither attempt nor failure, nothing told.
        EXPECT_EQ(out.summary(), "-1,-1,cannot tell");
        bool named = false;
        for (const std::string &line : out.log)
            named |= names_path(line, c.named) && line.find(c.why) != std::string::npos;
        EXPECT_TRUE(named) << testing::PrintToString(out.log);
        EXPECT_EQ(read_file(kAttempts), count_line("alice", 1));
        EXPECT_EQ(read_file(kVictim), victim_content);
        struct stat sb;
        ASSERT_EQ(::stat(kVictim, &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0644u);
        ::unlink(kFolder);
    }
    ::rmdir("/var/db/elsewhere");
}

// ---- power cuts -------------------------------------------------------------

// A power cut at any point of a login's phase leaves the counter file old
// or new, every other account's records as they were, and never a state in
// which fewer attempts count than the counter holds (or an old failure is
// subtracted twice).
TEST_F(Failures, PowerCutsAtEveryWriteOfALogin)
{
    const std::string bob = failure_line("bob", 4000) + failure_line("bob", 4001);
    struct Case {
        const char *what;
        std::string alice_records; // before
        std::string counts;        // before
        // The phase under test, given her attempt begun before it.
        std::function<void(const st::AttemptToken &)> run;
        int least; // the least number her next attempt may get, whatever the cut
    };
    const st::LoginRules r = rules(900, 100);
    // Gives her hint, when her file begins with one whose size is the
    // counter file's, the counter file's identity as it is now.
    auto forge_hint = [] {
        const std::string path = records_file("alice");
        if (!file_exists(path) || !file_exists(kAttempts))
            return false;
        const std::string content = read_file(path);
        const size_t width = st::hint_width(key("alice"));
        std::optional<st::CounterHint> h = st::parse_hint_line(content.substr(0, width), key("alice"));
        if (!h || h->id.size != counter_identity().size)
            return false;
        h->id = counter_identity();
        write_file(path, st::hint_line(key("alice"), *h) + content.substr(width));
        return true;
    };
    // A line of another account that ends where her digits begin at byte 511.
    const std::string edge = std::string(511 - key("alice").size() - 1 - 3, 'p') + "|1\n";
    const std::vector<Case> cases = {
        {"a failure", failure_line("alice", 4500), count_line("bob", 2) + count_line("alice", 1),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 2, kSsh, r); }, 3},
        // Her count raised in place (its one digit beyond the first piece),
        // and one whose digits lie on both sides of a piece's edge, which
        // goes through the rewrite.
        {"a failure raised in place", failure_line("alice", 4500), edge + count_line("alice", 18),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 19, kSsh, r); }, 20},
        {"a failure at a piece's edge", failure_line("alice", 4500), edge + count_line("alice", 19),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 20, kSsh, r); }, 21},
        // Her first line appended in place, and her last line grown by a
        // digit in place.
        {"her first failure", "", count_line("bob", 2),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 1, kSsh, r); }, 2},
        {"a failure from 9 to 10", failure_line("alice", 4500), count_line("bob", 2) + count_line("alice", 9),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 10, kSsh, r); }, 11},
        {"a good login after failures", failure_line("alice", 4500), count_line("bob", 2) + count_line("alice", 1),
         [&](const st::AttemptToken &t) { st::succeed_login("alice", t, true); }, 1},
        {"a good login without failures", "", count_line("bob", 2),
         [&](const st::AttemptToken &t) { st::succeed_login("alice", t, true); }, 1},
        // Records beyond her count (stale) go: her file is made anew.
        {"a failure that drops stale records", failure_line("alice", 4400) + failure_line("alice", 4500),
         count_line("bob", 2) + count_line("alice", 1),
         [&](const st::AttemptToken &t) { st::fail_login("alice", t, 2, kSsh, r); }, 3},
        {"an attempt given up", failure_line("alice", 4500), count_line("bob", 2) + count_line("alice", 1),
         [&](const st::AttemptToken &t) { st::give_up_login("alice", t, kSsh); }, 3},
        // At 5000 her failure at 4000 is old: subtracted from the counter
        // and dropped, durably before the counter is lowered (her count of
        // 3 has a failure without a record: were the old record brought
        // back after the counter went down to 2, it would be subtracted
        // again); the one at 4500 still counts, and so does her attempt in
        // flight.
        {"a failure aging out", failure_line("alice", 4000) + failure_line("alice", 4500),
         count_line("bob", 2) + count_line("alice", 3), [&](const st::AttemptToken &) {
             set_time(5000);
             st::begin_login("alice", r);
         },
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        ASSERT_EQ(::mkdir(kFolder, 0700), 0);
        write_file(records_file("bob"), bob);
        // Her file as a store of this version keeps it: a hint first (of
        // nothing known, for her attempt begun below to write over).
        write_file(records_file("alice"), st::hint_line(key("alice"), st::CounterHint{}) + c.alice_records);
        write_file(kAttempts, c.counts);
        write_file(kLocks, "");
        set_time(4800);
        const st::LoginAnswer b = st::begin_login("alice", r);
        ASSERT_TRUE(b.attempt) << b.count.why;
        const pc::Dir before = pc::snapshot();
        pc::Recorder recorder;
        recorder.start();
        c.run(b.attempt);
        const pc::Recording rec = recorder.stop();
        const pc::Dir after = pc::snapshot();
        ASSERT_EQ(pc::final_state(rec), after);
        size_t failing = 0, trusted = 0;
        std::string first;
        const pc::Explored explored =
            pc::explore(rec, pc::Settings{.cap = 4096, .piece = 512}, [&](const pc::Dir &state, const std::string &how) {
                pc::materialize(state);
                clear_records();
                std::string why;
                if (state.count("login-failures.d/" + records_file("bob").substr(std::strlen(kFolder) + 1)) == 0 ||
                    read_file(records_file("bob")) != bob)
                    why += "bob's records changed\n";
                // The counter file as its next opener sees it (a copy-back
                // that the cut left half done is completed first).
                const st::FailuresAnswer a = st::recorded_failures();
                if (!a.can_tell)
                    why += "the look cannot tell: " + a.why + "\n";
                const std::string now = file_exists(kAttempts) ? read_file(kAttempts) : "";
                if (now != before.at("login-attempts").content && now != after.at("login-attempts").content)
                    why += "the counter file is neither old nor new\n";
                set_time(5000);
                const st::LoginAnswer next = st::begin_login("alice", r);
                if (next.count.count < c.least)
                    why += "her next attempt is number " + std::to_string(next.count.count) + "\n";
                // Her hint, old or new, trusted as the worst case has it: a
                // file rewritten here has these files' identities anew, but
                // after a power cut the counter file may keep the times (an
                // fdatasync leaves them behind) and only the size tells.
                // Trusted wherever its size is the counter file's, it must
                // read her count as the whole file does.
                pc::materialize(state);
                clear_records();
                st::recorded_failures(); // a copy-back cut short completed
                if (forge_hint()) {
                    ++trusted;
                    const st::LoginAnswer hinted = st::begin_login("alice", r);
                    if (hinted.count.count != next.count.count)
                        why += "with her hint trusted her next attempt is number " +
                               std::to_string(hinted.count.count) + ", not " + std::to_string(next.count.count) + "\n";
                }
                if (!why.empty() && failing++ == 0)
                    first = how + "\n" + pc::describe(state) + why;
            });
        std::printf("power cuts in %s: %zu operations, %zu distinct states (%zu with her hint trusted), %zu failing\n",
                    c.what, rec.ops.size(), explored.states, trusted, failing);
        EXPECT_GT(explored.states, 1u);
        EXPECT_EQ(failing, 0u) << first;
    }
}

} // namespace
