// tool_test.cpp - the admin tool ui-util, run as a program from inside the
// test's sandbox (children share its /var/db and /etc): exit statuses,
// output, its JSON read back, where its events go, the demo, and the
// commands about a user's login window and permissions.
#include "orvex-ui-util.h"
#include "store_fixture.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvex::test;

namespace {

// ---- running the tool ---------------------------------------------------------

struct Result {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> env; // set in the child
    bool drop_file_privileges = false;      // run without CAP_DAC_OVERRIDE / _READ_SEARCH
};

// Forks and execs the tool with args, which leave out the program name, and returns its exit
// status with everything it wrote. It throws when no pipe or process can be made. The child
// reports its own failures through the status: 125 when a capability could not be dropped, 126
// when the exec failed. Tests that drop privileges check for 125 first, so that a setup failure is
// not read as the tool's answer.
Result run_tool(const std::vector<std::string> &args, const RunOptions &opts = {})
{
    int out[2], err[2];
    // The pipe ends close by themselves at exec, so the tool holds just the copies that dup2 puts
    // on descriptors 1 and 2; dup2 does not carry the close-on-exec flag over to a copy.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // These are laid over the environment inherited from the test process, replacing a
        // variable that is already set there.
        for (const auto &[name, value] : opts.env)
            setenv(name.c_str(), value.c_str(), 1);
        // Without these the process is root that ignores file modes; the
        // bounding set keeps them out of the program that is executed.
        if (opts.drop_file_privileges &&
            (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(125);
        // execv takes pointers to non-const char, hence the casts. The pointers lead into args,
        // which stays alive until the exec replaces the process image.
        std::vector<char *> argv{const_cast<char *>(ORVEX_UI_UTIL_TOOL)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execv(ORVEX_UI_UTIL_TOOL, argv.data());
        // Reached when execv has returned, so when it failed. _exit skips the exit handlers and
        // stdio buffers copied from the test process, which would otherwise run or be flushed a
        // second time in the child.
        _exit(126);
    }
    // The parent has to give up its write ends. While it held them the reads below would never see
    // end of file, and the loop would wait forever after the tool had finished.
    close(out[1]);
    close(err[1]);
    Result r;
    // Both pipes are served together. Reading stdout to its end first could deadlock: a tool that
    // filled the stderr pipe would block on its write and never close stdout.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR count as readable too, since a closed pipe may report just
            // those, and it takes the read returning 0 to retire the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file, or an error other than an interrupted call, ends this stream. poll
                // ignores an entry whose descriptor is negative, so the other stream can go on
                // alone until open_fds reaches 0.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Waiting comes after the pipes are drained, so the tool is not stuck on a full pipe while the
    // parent waits for it. It also reaps the child. A normal exit with 3 gives 3; death by a
    // signal gives -1.
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

// Lets a failed expectation print the whole run with "<< r", so the tool's stderr is at hand in
// the test report.
std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "exit status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// ---- a small JSON reader ----------------------------------------------------------

struct Json {
    // Says which of the fields below was filled; the others keep their defaults. Reading n from a
    // string value therefore gives 0 and no error, so a test for null or for an empty array has to
    // look at type as well.
    enum Type { null, boolean, number, string, array, object } type = null;
    bool b = false;
    int64_t n = 0;
    std::string s;
    std::vector<Json> items;
    // Sorted by key, so the order of the members in the text is lost. Tests that care about the
    // order compare the raw output instead.
    std::map<std::string, Json> members;

    // Throws for a key that is absent and for a value that is not an object, so a misspelt or
    // dropped member fails the test instead of passing as a default 0, false or empty string.
    // PermsReadsTheGrantOfTheProcessAndJsonReadsBack uses the throw to show that a member is
    // absent.
    const Json &operator[](const std::string &key) const
    {
        auto it = members.find(key);
        if (type != object || it == members.end())
            throw std::runtime_error("no member " + key);
        return it->second;
    }
};

// Strict: the text must be one JSON value (and blanks), strings valid UTF-8
// with no raw control characters; numbers are integers.
class JsonReader {
public:
    // Keeps a view, not a copy: the text must outlive the reader. The values it returns own their
    // strings.
    explicit JsonReader(std::string_view text) : t_(text) {}

    // Accepts one value with blanks around it. For "{} x" value() stops after the closing brace,
    // the blank is skipped, and the x left over makes it fail. This catches a tool that prints
    // anything after its JSON.
    Json read()
    {
        Json v = value();
        blanks();
        if (i_ != t_.size())
            fail("text after the value");
        return v;
    }

private:
    // Marked noreturn because str() ends its loop and its switch in calls to it without returning
    // a value. The position reported is a byte offset into the text.
    [[noreturn]] void fail(const std::string &why)
    {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(i_));
    }
    void blanks()
    {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]))
            ++i_;
    }
    // Skips blanks, then consumes c if it comes next. On a mismatch the blanks stay skipped, which
    // does no harm between tokens, where blanks mean nothing; inside strings the characters are
    // read directly instead.
    bool take(char c)
    {
        blanks();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected ") + c);
    }
    // Matches at the current position without skipping blanks, which is why str() can also use it
    // for the second half of a surrogate pair. It does not look at what follows: for "truex" it
    // takes "true", and the x is rejected by whoever reads the next token.
    bool word(std::string_view w)
    {
        if (t_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }

    // Recursive descent: the first character that is not blank picks the kind of value, and the
    // elements of objects and arrays come back through this method. On return the position is just
    // past the value, with blanks after it still unread.
    Json value()
    {
        blanks();
        Json v;
        if (i_ >= t_.size())
            fail("end of text");
        char c = t_[i_];
        if (c == '{') {
            ++i_;
            v.type = Json::object;
            // The empty object is settled here because the loop below demands at least one member.
            // For the same reason a trailing comma fails: in {"a":1,} the comma starts another
            // round, and str() finds a brace where it wants a quote.
            if (take('}'))
                return v;
            do {
                blanks();
                std::string key = str();
                expect(':');
                // A key that occurs twice keeps its last value.
                v.members[key] = value();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.type = Json::array;
            // As with objects, the empty array is handled ahead of the loop, so [1,] is rejected
            // when value() meets the closing bracket.
            if (take(']'))
                return v;
            do
                v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.type = Json::string;
            v.s = str();
        } else if (word("true")) {
            v.type = Json::boolean;
            v.b = true;
        } else if (word("false")) {
            v.type = Json::boolean;
        } else if (word("null")) {
        } else {
            // Takes an optional minus and the digits after it. A fraction or exponent is not
            // consumed: from 1.5 the 1 is read, and the caller then fails on the point.
            size_t start = i_;
            if (t_[i_] == '-')
                ++i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9')
                ++i_;
            // No digits were found: either nothing was consumed, so the text starts no known
            // value, or a minus stands alone.
            if (i_ == start || (i_ == start + 1 && t_[start] == '-'))
                fail("not a value");
            v.type = Json::number;
            // stoll throws std::out_of_range for a number beyond 64 bits, so an overflow also
            // fails the test.
            v.n = std::stoll(std::string(t_.substr(start, i_ - start)));
        }
        return v;
    }

    // Appends a code point as one to four UTF-8 bytes, the lead byte carrying the length and each
    // later byte six bits. U+00E9 takes the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives
    // A9.
    void put_utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    unsigned hex4()
    {
        if (i_ + 4 > t_.size())
            fail("short \\u escape");
        unsigned cp = static_cast<unsigned>(std::stoul(std::string(t_.substr(i_, 4)), nullptr, 16));
        i_ += 4;
        return cp;
    }

    // Decodes a string to its bytes, so tests can compare it with the user name they stored. The
    // position must already be on the opening quote: it skips no blanks, which is why value()
    // calls blanks() before reading a key.
    std::string str()
    {
        if (i_ >= t_.size() || t_[i_] != '"')
            fail("expected a string");
        ++i_;
        std::string out;
        while (true) {
            if (i_ >= t_.size())
                fail("unterminated string");
            // Unsigned, so that bytes from 0x80 up compare as 128 to 255 and not as negative
            // numbers, which would pass for control characters below.
            auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("raw control character in a string");
            if (c >= 0x80) {
                // The length comes from the lead byte. Stray continuation bytes and C0 or C1 give
                // 0. F5 and above fall through to the branch for 3, so the next line has to reject
                // them separately.
                size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
                if (len == 0 || c > 0xF4)
                    fail("invalid UTF-8");
                out += static_cast<char>(c);
                for (size_t k = 1; k < len; ++k) {
                    // Each continuation byte must have the top bits 10. A sequence cut short by
                    // the closing quote fails here, because the quote is not such a byte.
                    if (i_ >= t_.size() || (static_cast<unsigned char>(t_[i_]) & 0xC0) != 0x80)
                        fail("invalid UTF-8");
                    out += t_[i_++];
                }
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= t_.size())
                fail("unterminated escape");
            char e = t_[i_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                    unsigned lo = hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                put_utf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    std::string_view t_;
    size_t i_ = 0;
};

// The reader lives just for this expression, so its view of text cannot outlast the argument.
Json parse_json(const std::string &text) { return JsonReader(text).read(); }

// ---- store fixtures -----------------------------------------------------------

std::string key_of(const std::string &user)
{
    // The key is made by the library's own function, so the lines that the tests write name the
    // user in the form the tool looks up.
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    login_lock_get_hexuser(key, user.c_str());
    return key;
}

// One line of the lock file: key, start and end of the lock, both in seconds since the epoch. With
// 100 and 200 it ends in "|100|200" and a newline, a lock that ran out in 1970.
std::string lock_line(const std::string &user, int64_t lock, int64_t unlock)
{
    return key_of(user) + "|" + std::to_string(lock) + "|" + std::to_string(unlock) + "\n";
}

// One line of the attempts file: key and number of failed logins.
std::string count_line(const std::string &user, int count)
{
    return key_of(user) + "|" + std::to_string(count) + "\n";
}

int64_t now() { return ::time(nullptr); }

// Locks ending here count as in force, and the list test spells the moment out in UTC, so changing
// the number means changing that text too.
constexpr int64_t kFuture = 2000000000; // 2033-05-18T03:33:20Z

// Every run of the tool has the system log replaced by a preloaded stand-in
// that records what reaches it, so that no test event reaches the
// machine's log and the tests can see what would.
class ToolTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The process id in the name keeps test processes that run at the same time from sharing a
        // capture file. The path is removed at once, because a file left behind by an earlier
        // process with the same id would read as events of this test.
        capture_ = std::filesystem::temp_directory_path() / ("ui-util-syslog-" + std::to_string(getpid()));
        std::filesystem::remove(capture_);
    }
    void TearDown() override
    {
        std::filesystem::remove(capture_);
        SandboxTest::TearDown();
    }

    // Adds the capture settings to the caller's environment and runs the tool. insert leaves a key
    // that is already present alone, so a test could override one of them. opts is taken by value,
    // so the caller can use its options for several runs.
    Result run(const std::vector<std::string> &args, RunOptions opts = {}) const
    {
        // Options already set for the sanitizer are kept and the new one is appended after a
        // colon, the separator ASAN_OPTIONS uses: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        const char *asan = getenv("ASAN_OPTIONS");
        opts.env.insert({{"LD_PRELOAD", ORVEX_SYSLOG_CAPTURE},
                         {"ORVEX_SYSLOG_CAPTURE", capture_.string()},
                         // The stand-in comes before the sanitizer's runtime.
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
        return run_tool(args, opts);
    }
    std::string logged() const { return read_file(capture_.string()); }
    // Used between two runs in one test, so that logged() afterwards shows just the later run.
    void forget_log() const { std::filesystem::remove(capture_); }

    std::filesystem::path capture_;
};

// ---- help and usage -------------------------------------------------------------

TEST_F(ToolTest, HelpOnEveryLevel)
{
    struct Case {
        std::vector<std::string> args;
        std::string usage;                // the first line
        std::vector<std::string> mention; // words the help must name
    };
    // One case asks for help after an operand: "lockout fail alice --help" must print the help and
    // not count a failure for alice. The lock file is checked for at the end.
    const Case cases[] = {
        {{"--help"}, "usage: ui-util COMMAND", {"lockout", "access", "perms", "demo"}},
        {{"lockout", "-h"}, "usage: ui-util lockout COMMAND", {"list", "count", "check", "attempts", "fail", "lock", "unlock"}},
        {{"lockout", "list", "--help"}, "usage: ui-util lockout list [--json]", {"--json"}},
        {{"lockout", "count", "--help"}, "usage: ui-util lockout count [--json]", {"--json"}},
        {{"lockout", "check", "--help"}, "usage: ui-util lockout check USER", {"exit status"}},
        {{"lockout", "fail", "alice", "--help"}, "usage: ui-util lockout fail USER", {"--deny N", "--unlock-time MINUTES", "default 3", "default 10"}},
        {{"lockout", "lock", "--help"}, "usage: ui-util lockout lock USER MINUTES", {}},
        {{"lockout", "unlock", "--help"}, "usage: ui-util lockout unlock USER | --all", {"--all"}},
        {{"demo", "--help"}, "usage: ui-util demo", {"sandbox"}},
        {{"access", "--help"}, "usage: ui-util access USER [--json]", {"UTC", "exit status", "3 USER is not"}},
        {{"perms", "alice", "-h"}, "usage: ui-util perms USER [--pid PID] [--has PERMISSIONS] [--json]",
         {"--pid PID", "--has PERMISSIONS", "--perm-file PATH", "--env-file PATH", "1 not held"}},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(r.status, 0) << r;
        // Compares the start of the output, so the expected text may be shorter than the first
        // line.
        EXPECT_EQ(r.out.substr(0, c.usage.size()), c.usage) << r;
        for (const std::string &m : c.mention)
            EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(file_exists(kLocks));
}

TEST_F(ToolTest, UsageErrorsExitTwoAndLeaveTheStoreAlone)
{
    // Several cases sit right beside valid input: 2147483648 is one more than the largest 32-bit
    // int, "3x" has text after a number, "View" differs in case alone, and " " is a list that
    // names no permission. "--json=yes" gives a value to an option that takes none, and "lockout
    // fail" has no --json at all.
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
        {"lockout", "fail", "alice", "--json"},
        {"lockout", "lock", "bob"},
        {"lockout", "lock", "bob", "ten"},
        {"lockout", "lock", "bob", "-5"},
        {"lockout", "lock", "bob", "2147483648"},
        {"lockout", "lock", "", "5"},
        {"lockout", "unlock"},
        {"lockout", "unlock", "bob", "--all"},
        {"lockout", "unlock", "--all=1"},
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
    for (const auto &args : cases) {
        Result r = run(args);
        // Quotes each argument in the trace, so that an empty or blank one can be seen in a
        // failure report.
        std::string line;
        for (const std::string &a : args)
            line += " '" + a + "'";
        SCOPED_TRACE(line);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("ui-util"), std::string::npos) << r;
    }
    // Many of the cases name a real command and a user, so the absence of both files shows that
    // arguments are checked before the store is touched.
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_FALSE(file_exists(kAttempts));
}

// ---- the cycle --------------------------------------------------------------------

TEST_F(ToolTest, FailCountsAndLocksAtTheDefaultThreshold)
{
    // Run without options, so the defaults that the help names apply: 3 failures, 10 minutes.
    Result r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice: 1 failed login, locked out at 3\n");
    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.out, "alice: 2 failed logins, locked out at 3\n");
    EXPECT_EQ(run({"lockout", "check", "alice"}).status, 0);

    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice: 3 failed logins: locked out for 10 minutes\n");

    r = run({"lockout", "check", "alice", "--json"});
    // The status of check is its answer: 0 for not locked, 1 for locked. A store it cannot use
    // gives 3, as the test of missing access shows.
    EXPECT_EQ(r.status, 1) << r;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["user"].s, "alice");
    EXPECT_TRUE(j["locked"].b);
    // 10 minutes are 600 seconds. The minutes left are rounded up, so a few seconds between the
    // two runs do no harm: with 597 left, (597 + 59) / 60 is still 10.
    EXPECT_EQ(j["unlock_epoch"].n - j["lock_epoch"].n, 600);
    EXPECT_EQ(j["minutes_left"].n, 10);
    // The tool read the clock in its own process a little earlier, hence the five seconds of
    // leeway.
    EXPECT_LE(std::abs(j["lock_epoch"].n - now()), 5);

    r = run({"lockout", "check", "alice"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix, a form used throughout these tests. The expected
    // text stops after the first two digits of the year, because the rest depends on the clock.
    EXPECT_EQ(r.out.rfind("alice is locked out until 20", 0), 0u) << r;
    EXPECT_NE(r.out.find("Z (10 minutes left)\n"), std::string::npos) << r;
    // count gives the number of locked accounts, not of failures: three failures by alice make 1.
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    // Failing on while locked counts on and keeps the lock as it is.
    r = run({"lockout", "fail", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("alice: 4 failed logins: already locked out until", 0), 0u) << r;
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    // Unlocking also clears the failure count. Had it stayed at 4, the next failure would be the
    // fifth and would not be reported as the first.
    r = run({"lockout", "unlock", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice is unlocked\n");
    EXPECT_EQ(run({"lockout", "check", "alice"}).status, 0);
    EXPECT_EQ(run({"lockout", "fail", "alice"}).out, "alice: 1 failed login, locked out at 3\n");
}

TEST_F(ToolTest, FailTakesThresholdAndLength)
{
    // The two options are given in the two accepted spellings, with an equals sign and as a
    // separate argument. A threshold of 1 locks on the first failure, and 2 minutes appear as 120
    // seconds between the stored times.
    Result r = run({"lockout", "fail", "bob", "--deny=1", "--unlock-time", "2"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "bob: 1 failed login: locked out for 2 minutes\n");
    Json j = parse_json(run({"lockout", "list", "--json"}).out);
    ASSERT_EQ(j["locks"].items.size(), 1u);
    EXPECT_EQ(j["locks"].items[0]["user"].s, "bob");
    EXPECT_EQ(j["locks"].items[0]["unlock_epoch"].n - j["locks"].items[0]["lock_epoch"].n, 120);
}

TEST_F(ToolTest, CheckDropsALockThatHasRunOut)
{
    // alice's lock ran out a while ago; bob's is in force.
    write_file(kLocks, lock_line("alice", 100, 200) + lock_line("bob", 100, kFuture));
    write_file(kAttempts, count_line("alice", 5) + count_line("bob", 3));
    // list runs before check, while alice's expired line is certainly still in the file, so
    // leaving her out is the work of list itself.
    EXPECT_EQ(run({"lockout", "list"}).out.find("alice"), std::string::npos);
    EXPECT_EQ(run({"lockout", "count"}).out, "1\n");

    Result r = run({"lockout", "check", "alice"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "alice is not locked out\n");
    // check is not read-only: asking about a user whose lock has run out removes that user's line
    // from both files. The lines of others must come through byte for byte.
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 100, kFuture));
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 3));
    // So alice's count starts again.
    EXPECT_EQ(run({"lockout", "fail", "alice"}).out, "alice: 1 failed login, locked out at 3\n");
}

TEST_F(ToolTest, LockKeepsALockInForce)
{
    Result r = run({"lockout", "lock", "bob", "10"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "bob is locked out for 10 minutes\n");
    const std::string before = read_file(kLocks);
    // A second lock succeeds but neither extends nor restarts the first: the file must stay
    // identical although 20 minutes were asked for.
    r = run({"lockout", "lock", "bob", "20"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("bob is already locked out until ", 0), 0u) << r;
    EXPECT_EQ(read_file(kLocks), before);
}

TEST_F(ToolTest, UnlockAllClearsLocksAndCounts)
{
    write_file(kLocks, lock_line("alice", 100, kFuture) + lock_line("bob", 100, kFuture));
    // carol has a failure but no lock. Her count must survive, since --all clears the counts of
    // locked accounts and not the whole attempts file.
    write_file(kAttempts, count_line("alice", 3) + count_line("bob", 4) + count_line("carol", 1));
    Result r = run({"lockout", "unlock", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "all accounts are unlocked\n");
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(read_file(kAttempts), count_line("carol", 1));

    // With nothing left to unlock the command still exits 0, and the text alone tells the two
    // outcomes apart.
    r = run({"lockout", "unlock", "--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "no account was locked out\n");
}

TEST_F(ToolTest, AnEmptyStoreIsAnOrdinaryAnswer)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"lockout", "list"}, 0, "no accounts are locked out\n"},
        {{"lockout", "list", "--json"}, 0, "{\"locks\":[]}\n"},
        {{"lockout", "count"}, 0, "0\n"},
        {{"lockout", "count", "--json"}, 0, "{\"count\":0}\n"},
        {{"lockout", "check", "bob"}, 0, "bob is not locked out\n"},
        {{"lockout", "check", "bob", "--json"}, 0, "{\"user\":\"bob\",\"locked\":false}\n"},
        {{"lockout", "unlock", "bob"}, 0, "bob was not locked out\n"},
        {{"lockout", "unlock", "--all"}, 0, "no account was locked out\n"},
        {{"lockout", "attempts"}, 0, "no failed logins are recorded\n"},
        {{"lockout", "attempts", "--json"}, 0, "{\"attempts\":[]}\n"},
        {{"lockout", "attempts", "bob", "--json"}, 0, "{\"user\":\"bob\",\"count\":0}\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        SCOPED_TRACE(c.out);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The commands above include check and unlock, which can write to the store; with nothing to
    // remove they must not create the lock file either.
    EXPECT_FALSE(file_exists(kLocks));
}

// ---- output -------------------------------------------------------------------------

TEST_F(ToolTest, ListShowsTheLocksInForceInUtcAndEscapesNames)
{
    // The escape byte followed by [2J would clear a terminal that received it raw. The quote and
    // the backslash are there for the JSON escaping; the text form doubles the backslash and
    // leaves the quote as it is.
    const std::string hostile = "e\x1b[2Jvil\"\\";
    const std::string not_utf8 = "x\xff";
    write_file(kLocks, lock_line("alice", 100, kFuture) + lock_line("old", 100, 200) +
                           lock_line(hostile, 1000, kFuture) + lock_line(not_utf8, 1000, kFuture));
    // The times are UTC whatever the local zone.
    RunOptions far_east{{{"TZ", "JST-9"}}};

    // JST-9 is nine hours ahead of UTC, so a tool that printed local time would show second 100 as
    // 09:01:40 instead of 00:01:40.
    Result r = run({"lockout", "list"}, far_east);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a control byte reached the terminal";
    EXPECT_EQ(r.out.find("old"), std::string::npos) << "an expired lock was listed";
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    // Four locks were written and one has expired, which leaves three, in the order of the file.
    ASSERT_EQ(lines.size(), 3u) << r;
    EXPECT_EQ(lines[0].rfind("alice  locked 1970-01-01T00:01:40Z  until 2033-05-18T03:33:20Z  ", 0), 0u) << lines[0];
    // 13 is the length of " minutes left". The number before it changes with the clock and is
    // checked in the JSON part.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 13), " minutes left");
    EXPECT_EQ(lines[1].rfind("e\\x1b[2Jvil\"\\\\  locked 1970-01-01T00:16:40Z", 0), 0u) << lines[1];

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
    // Rounds the seconds left up to minutes, as the tool does. The tool looked at the clock first,
    // so a minute may have ended in between: it sees 61 seconds and says 2, then this line sees 60
    // and computes 1. Hence one more than expected is also accepted.
    const int64_t left = locks[0]["minutes_left"].n, expected = (kFuture - now() + 59) / 60;
    EXPECT_TRUE(left == expected || left == expected + 1) << left << " vs " << expected;
    EXPECT_EQ(locks[1]["user"].s, hostile); // every byte back
    // A byte FF cannot stand in valid UTF-8, and the reader above would reject it raw, so the tool
    // must substitute the replacement character. The original name cannot be recovered from this
    // output.
    EXPECT_EQ(locks[2]["user"].s, "x\xef\xbf\xbd"); // the stray byte as U+FFFD

    r = run({"lockout", "check", hostile, "--json"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parse_json(r.out)["user"].s, hostile);
}

// The counts as stored, read-only: a lock that has run out stays for the
// next login to drop, and a line outside the format is passed over.
TEST_F(ToolTest, AttemptsShowsTheCountsAsStored)
{
    const std::string hostile = "e\x1b[2Jvil";
    write_file(kLocks, lock_line("alice", 100, 200));
    // The malformed line lies between good ones, so the test also shows that reading goes on after
    // it.
    const std::string counts = count_line("alice", 2) + "no separator here\n" + count_line(hostile, 7) +
                               count_line("bob", 1);
    write_file(kAttempts, counts);

    Result r = run({"lockout", "attempts"});
    EXPECT_EQ(r.status, 0) << r;
    // The order is that of the file, not alphabetical, and a count of 1 takes the singular.
    EXPECT_EQ(r.out, "alice  2 failed logins\ne\\x1b[2Jvil  7 failed logins\nbob  1 failed login\n");
    r = run({"lockout", "attempts", "--json"});
    EXPECT_EQ(r.status, 0) << r;
    const Json j = parse_json(r.out);
    const auto &items = j["attempts"].items;
    ASSERT_EQ(items.size(), 3u) << r.out;
    EXPECT_EQ(items[1]["user"].s, hostile);
    EXPECT_EQ(items[1]["count"].n, 7);

    EXPECT_EQ(run({"lockout", "attempts", "bob"}).out, "bob: 1 failed login\n");
    EXPECT_EQ(run({"lockout", "attempts", "carol"}).out, "carol: no failed logins\n");
    EXPECT_EQ(run({"lockout", "attempts", hostile, "--json"}).out,
              "{\"user\":\"e\\u001b[2Jvil\",\"count\":7}\n");
    // Both files must be unchanged after all the runs, including alice's expired lock, which check
    // would have dropped.
    EXPECT_EQ(read_file(kAttempts), counts);
    EXPECT_EQ(read_file(kLocks), lock_line("alice", 100, 200));

    // Without the right to read the counter file it fails, never "none".
    write_file(kAttempts, counts, 0);
    // A root process with its capabilities reads a file whatever its mode, so mode 0 alone would
    // not make the tool fail.
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    r = run({"lockout", "attempts", "alice"}, unprivileged);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot use /var/db/login-attempts: Permission denied"), std::string::npos) << r;
}

// ---- the system log -------------------------------------------------------------------

TEST_F(ToolTest, EventsAndFailuresReachTheSystemLog)
{
    Result r = run({"lockout", "lock", "bob", "5"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << "a notice was shown on the terminal";
    // The number in front is the syslog priority: facility auth (4 * 8) plus severity notice (5)
    // gives 37, matching the "auth.notice" that the demo prints for the same event.
    EXPECT_EQ(logged(), "37 [LIBVYK_LOGIN_ACCOUNT_LOCKED flags=\"128\" username=\"bob\"] "
                        "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'bob' has been locked out from logins\n");

    // A lock file that cannot be opened: the library's message goes to the
    // log and to the operator.
    forget_log();
    orvex::sandbox::clear_store();
    // A directory in place of the lock file makes opening it for writing fail even for root, which
    // file modes would not stop. The store is cleared first because the run above left a regular
    // file at this path.
    ASSERT_EQ(mkdir(kLocks, 0700), 0);
    r = run({"lockout", "lock", "bob", "5"});
    EXPECT_EQ(r.status, 1) << r;
    const std::string message = "failed to open /var/db/login-locks for reading and writing: Is a directory";
    EXPECT_EQ(logged(), "3 " + message + "\n");
    // The operator sees two lines, the library's reason and the command's own result, while the
    // log holds the reason alone.
    EXPECT_EQ(r.err, "ui-util: " + message + "\nui-util lockout lock: could not lock bob\n");
    EXPECT_EQ(r.out, "");
    // Clears the path again, so that no later code finds a directory where it expects the lock
    // file.
    rmdir(kLocks);
}

TEST_F(ToolTest, DemoPlaysTheWholeCycleAndLogsNothing)
{
    Result r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    // The steps, in this order.
    size_t at = 0;
    // Each search starts where the previous step was found, so a step that is printed too early
    // counts as missing. Steps with equal or overlapping text would need care here, since the
    // start does not move past the match.
    for (const char *step : {"$ ui-util lockout fail alice --unlock-time 0",
                             "alice: 2 failed logins, locked out at 3",
                             "event  auth.notice: LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'alice'",
                             "alice: 3 failed logins: locked out for 0 minutes",
                             "$ ui-util lockout list\nalice  locked ",
                             "alice is locked out until ",
                             "(exit status 1)",
                             "event  auth.notice: LIBVYK_LOGIN_ACCOUNT_UNLOCKED: Account for user 'alice'",
                             "alice is not locked out",
                             "no accounts are locked out",
                             "alice: 1 failed login, locked out at 3",
                             "bob is locked out for 10 minutes",
                             "bob is unlocked",
                             "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED",
                             "5 events were emitted",
                             "The cycle worked end to end"}) {
        size_t found = r.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << step << "\n" << r.out;
        at = found;
    }
    // Even an empty capture file would fail this: the demo shows its events on stdout, and none
    // may reach the log.
    EXPECT_FALSE(file_exists(capture_.string())) << "the demo logged:\n" << logged();
    // Its store was its own.
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_FALSE(file_exists(kAttempts));
}

// ---- privileges -----------------------------------------------------------------------

TEST_F(ToolTest, WithoutAccessToTheStoreItFailsInsteadOfAnsweringWrong)
{
    const std::string locks = lock_line("alice", 100, kFuture);
    // Mode 0 keeps the files there but unreadable once the capabilities are gone. An empty answer
    // would look like "nobody is locked out", which is the wrong result this test is about.
    write_file(kLocks, locks, 0);
    write_file(kAttempts, count_line("alice", 3), 0);
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // check gives 3 where the others give 1, because for check 1 already means that the user is
    // locked.
    const Case cases[] = {
        {{"lockout", "list"}, 1},           {{"lockout", "count", "--json"}, 1},
        {{"lockout", "check", "alice"}, 3}, {{"lockout", "unlock", "alice"}, 1},
        {{"lockout", "unlock", "--all"}, 1}, {{"lockout", "fail", "alice"}, 1},
        {{"lockout", "lock", "bob", "5"}, 1},
    };
    for (const Case &c : cases) {
        Result r = run(c.args, unprivileged);
        SCOPED_TRACE(c.args[1]);
        ASSERT_NE(r.status, 125) << "cannot drop the file privileges";
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot use /var/db/login-locks: Permission denied"), std::string::npos) << r;
    }
    // The list contains writing commands too, so the test finishes by showing that none of them
    // replaced the lock file.
    EXPECT_EQ(read_file(kLocks), locks);
}

// ---- accounts and classes ---------------------------------------------------------------

const char *const kDayCodes[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
// Both day tables are indexed by tm_wday, where 0 is Sunday, so their order must not change.
const char *const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The present moment in UTC.  Within ten seconds of midnight it waits for
// the next day first, so that the day a test computes is the day the tool
// sees.
std::tm utc_today()
{
    time_t t = ::time(nullptr);
    // At 23:59:55 the remainder is 86395 and left is 5, so it sleeps 6 seconds and reads the clock
    // again at 00:00:01. Without a wait at least 11 seconds of the day remain for the test.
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
    void SetUp() override
    {
        ToolTest::SetUp();
        // A skip in the base class ends just that SetUp and returns here, so the flag must be
        // checked before anything is written to /etc.
        if (IsSkipped())
            return;
        today_ = utc_today();
        // The weekday selects the day codes below. The hour selects the notnow window, which stays
        // at least an hour away: at 11:59 it opens at 13:00, at 12:00 it closed at 11:00, and at
        // 23:59 it opens at 01:00.
        const int w = today_.tm_wday;
        // A window of some hours that does not hold the present hour.
        const std::string not_now = today_.tm_hour < 12 ? ":access-start=1300:access-end=2300:"
                                                        : ":access-start=0100:access-end=1100:";
        // Each name serves as a login class and as the one account in that class, so a test picks
        // a class by naming its user. The day after today wraps round the week: on Saturday (6 +
        // 1) % 7 gives 0, Sunday.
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
        // The default class grants view, so a test can tell whether an account that names no class
        // was given its permissions by mistake. In the file a backslash at the end of the line
        // joins the name to its indented fields.
        std::string conf = "default:\\\n\t:perm=view:\n";
        std::string passwd = "# name:password:uid:gid:class:change:expire:gecos:home:shell\n";
        int uid = 1001;
        for (const auto &[name, fields] : classes) {
            conf += name + ":\\\n\t" + fields + "\n";
            passwd += name + ":*:" + std::to_string(uid) + ":" + std::to_string(uid) + ":" + name + ":0:0::/home/" +
                      name + ":/bin/sh\n";
            ++uid;
        }
        // Three accounts outside the pattern: noclass has an empty class field, stray names a
        // class that login.conf lacks, and expired belongs to staff but has 1000 in its expire
        // field, a moment in 1970. The accounts above have 0 there.
        passwd += "noclass:*:1101:1101::0:0::/home/noclass:/bin/sh\n"
                  "stray:*:1102:1102:nosuch:0:0::/home/stray:/bin/sh\n"
                  "expired:*:1103:1103:staff:0:1000::/home/expired:/bin/sh\n";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with half
        // of its accounts.
        ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", conf));
        ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd", passwd));
    }
    void TearDown() override
    {
        orvex::sandbox::remove_etc("login.conf");
        orvex::sandbox::remove_etc("master.passwd");
        ToolTest::TearDown();
    }

    std::string today_name() const { return kDayNames[today_.tm_wday]; }

    // Set once in SetUp and compared with what the tool prints later, which relies on the margin
    // before midnight that utc_today leaves.
    std::tm today_{};
};

// ---- access ---------------------------------------------------------------------------

TEST_F(AccountsTest, AccessAnswersWithItsStatusAndShowsWhatDecided)
{
    struct Case {
        std::string user;
        int status;
        std::vector<std::string> shown; // lines after the first, in order
    };
    const std::string tomorrow = kDayNames[(today_.tm_wday + 1) % 7];
    // startonly is refused although its start of 0000 has always passed: a window with just one
    // end admits nobody. noclass and stray both fall back to the default class, which restricts
    // neither days nor hours.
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
        const std::string first = c.user + ": login " + (c.status == 0 ? "allowed" : "refused") + " now, " +
                                  today_name() + " 20";
        EXPECT_EQ(r.out.rfind(first, 0), 0u) << r;
        size_t at = 0;
        for (const std::string &line : c.shown) {
            // The newline in front ties the match to the start of a line, while the end stays
            // open, so the notnow case can leave out hours that depend on the clock.
            size_t found = r.out.find("\n" + line, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << r;
            // After a miss the position stays put, so the remaining lines are still looked for and
            // one report shows everything that is absent.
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
    // The first 11 characters are the date and the T; the time of day after them cannot be known
    // in advance.
    EXPECT_EQ(j["time"].s.substr(0, 11), std::string(date) + "T") << j["time"].s;
    EXPECT_EQ(j["class"].s, "today");
    EXPECT_EQ(j["account_class"].s, "today");
    EXPECT_EQ(j["days_allow"].s, kDayCodes[today_.tm_wday]);
    ASSERT_EQ(j["days"].items.size(), 1u);
    EXPECT_EQ(j["days"].items[0].s, today_name());
    EXPECT_EQ(j["access_start"].type, Json::null);
    EXPECT_EQ(j["access_end"].type, Json::null);

    r = run({"access", "noclass", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    j = parse_json(r.out);
    EXPECT_EQ(j["class"].s, "default");
    // class is the class that was used and account_class what the account itself names, so the two
    // differ when the default steps in.
    EXPECT_EQ(j["account_class"].s, "");
    EXPECT_EQ(j["days_allow"].type, Json::null);
    // Null and an empty array mean opposite things: null is no restriction on days, while the
    // empty list that badday gets admits no day.
    EXPECT_EQ(j["days"].type, Json::null);

    r = run({"access", "badday", "--json"});
    ASSERT_EQ(r.status, 1) << r;
    j = parse_json(r.out);
    EXPECT_FALSE(j["allowed"].b);
    EXPECT_EQ(j["days"].type, Json::array);
    EXPECT_TRUE(j["days"].items.empty());
    EXPECT_EQ(j["access_end"].s, "2400");
}

TEST_F(AccountsTest, AccessWithoutAClassOrAnAccount)
{
    // No login class opens at all: refused, and said so.
    orvex::sandbox::remove_etc("login.conf");
    // With login.conf gone not even the default class can be opened. That is a refusal with status
    // 1, and the user is still known, unlike nobody below, who gets 3.
    Result r = run({"access", "open"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.out.find("\n  class   none: "), std::string::npos) << r;
    r = run({"access", "open", "--json"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parse_json(r.out)["class"].type, Json::null);

    r = run({"access", "nobody"});
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ui-util access: nobody is not in the password database\n");
    EXPECT_EQ(run({"access", "nobody", "--json"}).status, 3);
}

// A password database that cannot be read is no answer: the commands fail
// rather than call the user unknown.
TEST_F(AccountsTest, AnUnreadablePasswordDatabaseFails)
{
    ASSERT_EQ(::chmod("/etc/master.passwd", 0), 0);
    // The mode binds the tool alone, since it runs without the capabilities that let root pass
    // over it.
    RunOptions unprivileged;
    unprivileged.drop_file_privileges = true;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The two commands use different numbers because their lower ones are taken: for access 1 is
    // refused and 3 an unknown user, for perms 1 means that the permission is not held.
    const Case cases[] = {{{"access", "open"}, 4}, {{"perms", "staff", "--has", "view"}, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(c.args, unprivileged);
        ASSERT_NE(r.status, 125) << "cannot drop the file privileges";
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ui-util " + c.args[0] + ": cannot read the password database: Permission denied\n");
    }
}

// ---- perms ----------------------------------------------------------------------------

constexpr const char *kPermFile = "/var/db/perms-7";
// Passed to the tool with --env-file by the tests that need it; the 7 matches the process id they
// give.
constexpr const char *kEnvFile = "/var/db/env-7";

TEST_F(AccountsTest, PermsShowsTheLocalMaskOfTheClass)
{
    // view brings configure with it, control configure-control.
    Result r = run({"perms", "staff"});
    // No process is named, so it shows as 0, the remote mask is empty and the combined mask equals
    // the local one. 0x47 has four bits set, one for each name listed. The class grants just two
    // of them by name.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "user      staff (class staff)\n"
                     "process   0\n"
                     "local     0x0000000000000047  configure configure-control view control\n"
                     "remote    0x0000000000000000  none\n"
                     "combined  0x0000000000000047  configure configure-control view control\n");
    EXPECT_EQ(r.err, "");

    // An expired or unknown account has no local permissions; an account
    // that names no class opens "default", which is not its class, and has
    // none either.
    for (const char *user : {"expired", "nobody"}) {
        // perms treats an unknown user as one without local permissions and exits 0, where access
        // would exit 3. A grant of the process could still apply to such a user.
        r = run({"perms", user});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(std::string(user) + " (no account, or an expired one)\n"), std::string::npos) << r;
        EXPECT_NE(r.out.find("local     0x0000000000000000  none\n"), std::string::npos) << r;
    }
    // The fixture's default class grants view, so "none" here shows that its permissions were not
    // handed to the account.
    r = run({"perms", "noclass"});
    EXPECT_NE(r.out.find("noclass (the account names no class)\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find("local     0x0000000000000000  none\n"), std::string::npos) << r;
}

TEST_F(AccountsTest, PermsReadsTheGrantOfTheProcessAndJsonReadsBack)
{
    write_file(kPermFile, "user-permissions \"shell clear\"\n");
    Result r = run({"perms", "staff", "--pid", "7", "--perm-file", kPermFile, "--json"});
    ASSERT_EQ(r.status, 0) << r;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["user"].s, "staff");
    EXPECT_EQ(j["class"].s, "staff");
    EXPECT_EQ(j["pid"].n, 7);
    // Joins the names in the order the tool lists them, so the comparisons below check the order
    // as well.
    auto names = [](const Json &mask) {
        std::string out;
        for (const Json &n : mask["permissions"].items)
            out += (out.empty() ? "" : " ") + n.s;
        return out;
    };
    EXPECT_EQ(j["local"]["mask"].s, "0x0000000000000047");
    EXPECT_EQ(names(j["local"]), "configure configure-control view control");
    // shell alone is 0x2000 in a later test, so clear is 0x800 and both make 0x2800. The grant
    // file names shell first, but the output follows the tool's own order. The combined mask is
    // the two joined: 0x47 | 0x2800 = 0x2847.
    EXPECT_EQ(j["remote"]["mask"].s, "0x0000000000002800");
    EXPECT_EQ(names(j["remote"]), "clear shell");
    EXPECT_EQ(j["combined"]["mask"].s, "0x0000000000002847");
    EXPECT_EQ(names(j["combined"]), "configure configure-control view control clear shell");
    // The member appears when --has is given and is left out otherwise, not set to null.
    EXPECT_THROW(j["has"], std::runtime_error);

    // A user the database lacks: the grant alone.
    r = run({"perms", "nobody", "--pid", "7", "--perm-file", kPermFile, "--json"});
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
    // A list is held when one mask alone holds all of it. For staff "view shell" fails, although
    // the combined mask has both bits, because view is local and shell remote. With an environment
    // file the permissions of its local user count as well, in either direction between staff and
    // maint.
    const Case cases[] = {
        {"staff", "view", "", 0},       // held locally
        {"staff", "shell", "", 0},      // held remotely
        {"staff", "view shell", "", 1}, // one each way: neither mask holds both
        {"staff", "maintenance", "", 1},
        {"staff", "maintenance", "maint", 0}, // the environment's local user counts
        {"maint", "view", "staff", 0},
        {"nobody", "shell", "", 0},
        {"nobody", "view", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user + " --has '" + c.has + "' local-user '" + c.local_user + "'");
        std::vector<std::string> args = {"perms", c.user, "--pid", "7", "--perm-file", kPermFile, "--has", c.has};
        if (!c.local_user.empty()) {
            // The option is passed just for cases with a local user, so a file left over from an
            // earlier case is not named to the tool in a later one.
            write_file(kEnvFile, "local-user " + c.local_user + "\n");
            args.insert(args.end(), {"--env-file", kEnvFile});
        }
        Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.err, "");
        const std::string last = "has       " + c.has + ": " + (c.status == 0 ? "yes" : "no") + "\n";
        // Guards the subtraction below: with output shorter than the expected line it would wrap
        // round to a huge position and substr would throw.
        ASSERT_GE(r.out.size(), last.size()) << r;
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r;

        // The same question in JSON must give the same status, so scripts can rely on the status
        // in either form.
        args.push_back("--json");
        r = run(args);
        EXPECT_EQ(r.status, c.status) << r;
        Json j = parse_json(r.out);
        EXPECT_EQ(j["has"]["permissions"].s, c.has);
        EXPECT_EQ(j["has"]["held"].b, c.status == 0);
    }
}

TEST_F(AccountsTest, PermsReportsAnInvalidGrantOnceToTheOperatorAndTheLog)
{
    write_file(kPermFile, "user-permissions \"shell bogus\"\n");
    Result r = run({"perms", "staff", "--pid", "7", "--perm-file", kPermFile, "--has", "shell"});
    EXPECT_EQ(r.status, 0) << r;
    // The whole of stderr is compared, so a second copy of the message would fail the test. The
    // unknown name does not spoil the grant: shell still counts, and --has succeeds.
    EXPECT_EQ(r.err, "ui-util: UI_INVALID_REMOTE_PERMISSION: invalid permissions from authorization server: bogus\n");
    EXPECT_NE(r.out.find("remote    0x0000000000002000  shell\n"), std::string::npos) << r;

    std::vector<std::string> lines;
    std::istringstream log(logged());
    // Keeps each line up to its first closing bracket, which drops the free text behind it. A line
    // without a bracket becomes empty, since npos + 1 wraps to 0, and then fails the comparison.
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(0, line.find(']') + 1));
    // The local mask is logged first, then the complaint, then the remote mask without the bad
    // name. One entry of each also shows that printing the masks and answering --has do not read
    // the grant twice.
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
    // A missing file and a directory cannot be read even by root, so this test needs no dropped
    // privileges.
    ASSERT_EQ(mkdir("/var/db/dir", 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--perm-file", "/var/db/none"}, "cannot read /var/db/none: No such file or directory"},
        {{"--env-file", "/var/db/dir"}, "cannot read /var/db/dir: Is a directory"},
    };
    for (const Case &c : cases) {
        // staff holds view through its class, so the question could be answered without either
        // file. The tool must still fail with 3 and print no answer when a file it was told to use
        // cannot be read.
        std::vector<std::string> args = {"perms", "staff", "--pid", "7", "--has", "view"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 3) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ui-util perms: " + c.err + "\n");
    }
}

} // namespace
