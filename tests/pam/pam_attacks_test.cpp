// pam_attacks_test.cpp - what an attacker tries against the auth phase, each
// with the answer the module owes: guesses at once or one after another,
// a store that cannot count, limits lowered before the login program.  The
// password check is the counting stand-in, so each row knows how many
// passwords were really tested.
#include "pam_stack.h"
#include "store_lines.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <syslog.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

bool all_are(const std::vector<int> &codes, int code)
{
    return std::all_of(codes.begin(), codes.end(), [code](int c) { return c == code; });
}

TEST_F(PamTest, NoMoreThanDenyGuessesAreEverTested)
{
    struct Case {
        const char *what;
        const char *user;
        int processes;       // 0: one process, each of `runs` making `guesses` calls
        int runs, guesses;
        int tested;          // passwords the stand-in tested
        bool locked;
    } cases[] = {
        {"32 guesses at once", "alice", 32, 1, 1, 3, true},
        {"10 guesses on one handle", "alice", 0, 1, 10, 3, true},
        {"10 guesses, a process each", "alice", 0, 10, 1, 3, true},
        // Root is exempt without even_deny_root: a lock of root could shut
        // the administrator out.
        {"root, 5 guesses", "root", 0, 5, 1, 5, false},
        // Nobody to lock; nothing is stored for a name without an account.
        {"an unknown name, 5 guesses", "mallory", 0, 5, 1, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        // Each test of a password takes a while, so that the guesses made
        // at once are all past preauth before any of them fails.
        counted_service("login", "deny=3", c.processes ? 300 : 0);
        std::vector<int> codes;
        int tests = 0;
        for (int run = 0; run < c.runs; ++run) {
            std::vector<std::string> args{"--password", kWrong, "--authenticate", std::to_string(c.guesses)};
            if (c.processes)
                args.insert(args.end(), {"--processes", std::to_string(c.processes)});
            Result r = driver(args, "login", c.user);
            const std::vector<int> got = r.codes();
            codes.insert(codes.end(), got.begin(), got.end());
            tests += tested(r);
        }
        EXPECT_EQ(codes.size(), size_t(std::max(c.processes, 1) * c.runs * c.guesses));
        EXPECT_TRUE(all_are(codes, kAuthErr));
        EXPECT_EQ(tests, c.tested);
        EXPECT_EQ(file_exists(kLocks) && read_file(kLocks).rfind(key(c.user) + "|", 0) == 0, c.locked);
        if (std::string(c.user) != "alice") {
            EXPECT_EQ(stored_count(c.user), -1);
        }
    }
    // The right password, after the lock: refused before it is tested.
    orvex::sandbox::clear_store();
    counted_service("login", "deny=3");
    ASSERT_EQ(tested(driver({"--password", kWrong, "--authenticate", "3"}, "login", "alice")), 3);
    Result r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice");
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr});
    EXPECT_EQ(tested(r), 0);
}

// The attempts of `user` that his records hold begun and not ended: each
// was counted before its password was tested, whether or not a failure
// reached the counter after it (preauth needs fewer descriptors than the
// counter's rewrite in authfail).
long open_attempts(const std::string &user)
{
    std::istringstream in(file_exists(records_file(user)) ? read_file(records_file(user)) : std::string());
    std::vector<std::string> begun, ended;
    const std::string prefix = key(user) + "|";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const size_t mark = line.find('|', prefix.size());
        if (mark == std::string::npos || mark + 1 >= line.size())
            continue;
        if (line[mark + 1] == '+')
            begun.push_back(line.substr(mark + 2));
        else if (line[mark + 1] == '-')
            ended.push_back(line.substr(mark + 2));
    }
    return std::count_if(begun.begin(), begun.end(),
                         [&](const std::string &b) { return std::find(ended.begin(), ended.end(), b) == ended.end(); });
}

// A guess that cannot be counted is never tested: a counter file that is no
// file, or a file-size limit, refuses before the prompt, even the right
// password; it is logged why.
TEST_F(PamTest, AnAttemptThatCannotBeCountedIsNotTested)
{
    counted_service("login", "deny=3");
    ASSERT_EQ(mkdir(kAttempts, 0700), 0);
    Result r = driver({"--password", kPassword, "--authenticate", "3"}, "login", "alice");
    EXPECT_EQ(r.codes(), (std::vector<int>{kAuthErr, kAuthErr, kAuthErr})) << r.out;
    EXPECT_EQ(tested(r), 0);
    EXPECT_TRUE(logged_at(LOG_ERR, "cannot count the login attempt of 'alice' (it is refused before its password is "
                                   "tested): refusing /var/db/login-attempts: it is not a regular file"))
        << logged();
    rmdir(kAttempts);

    // Limits the caller lowered: however few descriptors are left, or no
    // room to write, every password that was tested was counted first (in
    // the counter, or as an attempt that no answer ended).
    for (const char *limit : {"-n 3", "-n 4", "-n 5", "-n 6", "-n 7", "-n 8", "-n 9", "-n 10", "-f 0", "-Hf 0"}) {
        SCOPED_TRACE(std::string("ulimit ") + limit);
        orvex::sandbox::clear_store();
        auto env = environment();
        const std::string command = std::string("ulimit ") + limit + " && exec " + ORVEX_PAM_DRIVER +
                                    " --password " + kWrong + " --authenticate 5 login alice";
        r = run({"/bin/sh", "-c", command}, {}, env);
        EXPECT_TRUE(all_are(r.codes(), kAuthErr)) << r.out;
        const long counted = std::max(file_exists(kAttempts) ? stored_count("alice") : -1, 0L) + open_attempts("alice");
        EXPECT_LE(tested(r), counted) << r.out;
        EXPECT_LE(tested(r), 3);
    }
}

// The fail delay PAM is asked for (the driver prints it instead of waiting):
// a locked account, an attempt beyond deny, one that cannot be counted and
// an unknown name are refused after the same delay as a wrong password,
// unless nodelay.  The stand-in asks for none of its own.
std::vector<unsigned long> delays(const Result &r)
{
    std::vector<unsigned long> found;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("delay ", 0) == 0)
            found.push_back(std::stoul(line.substr(6)));
    return found;
}

TEST_F(PamTest, EveryRefusalTakesTheDelayOfAWrongPassword)
{
    for (bool nodelay : {false, true}) {
        struct Case {
            const char *what;
            std::function<void()> before;
            const char *user;
            int answer = kAuthErr;
        } cases[] = {
            {"a wrong password", [] {}, "alice"},
            {"a locked account", [this] { ASSERT_EQ(tool({"lockout", "lock", "alice", "10"}).status, 0); }, "alice"},
            {"an attempt beyond deny", [] { write_file(kAttempts, count_line("alice", 5)); }, "alice"},
            {"an attempt that cannot be counted", [] { ASSERT_EQ(mkdir(kAttempts, 0700), 0); }, "alice"},
            {"an unknown name", [] {}, "mallory"},
            {"a name the store may not hold", [] {}, "ali\tce", kUserUnknown},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (nodelay ? " with nodelay" : ""));
            orvex::sandbox::clear_store();
            std::filesystem::remove_all(kAttempts);
            counted_service("login", std::string("deny=3") + (nodelay ? " nodelay" : ""));
            c.before();
            Result r = driver({"--password", kWrong, "--authenticate", "1"}, "login", c.user);
            EXPECT_EQ(r.codes(), std::vector<int>{c.answer}) << r.out;
            const std::vector<unsigned long> d = delays(r);
            ASSERT_EQ(d.size(), 1u) << r.out;
            // PAM draws the delay about the two seconds asked, by up to
            // half of them either way (pam_fail_delay(3)).
            if (nodelay) {
                EXPECT_EQ(d[0], 0u);
            } else {
                EXPECT_GE(d[0], 1000000u);
                EXPECT_LE(d[0], 3000000u);
            }
        }
    }
    std::filesystem::remove_all(kAttempts);
}

// A case's /etc/passwd that is a directory.
constexpr const char *kUnreadable = "(a directory)";

// admin_group's members are handled as root is: neither counted nor locked
// without even_deny_root, locked for root_unlock_time with it.
// local_users_only leaves an account that /etc/passwd does not list alone.
TEST_F(PamTest, AdminGroupAndLocalUsersOnly)
{
    std::string group = read_file("/etc/group");
    ASSERT_TRUE(orvex::sandbox::write_etc("group", group + "orvexadm:x:1600:alice\n"));
    const std::string passwd = read_file("/etc/passwd");
    struct Case {
        const char *what, *options, *user;
        long count;         // stored after 2 failures (-1: none)
        long lock_seconds;  // after 3 (0: no lock)
        const char *passwd = nullptr; // added to /etc/passwd; kUnreadable: a directory in its place
    } cases[] = {
        {"a member of admin_group", "admin_group=orvexadm", "alice", -1, 0},
        {"another user", "admin_group=orvexadm", "bob", 2, 600},
        {"a member, with even_deny_root", "admin_group=orvexadm root_unlock_time=60", "alice", 2, 60},
        {"another user, with root_unlock_time", "admin_group=orvexadm root_unlock_time=60", "bob", 2, 600},
        {"a group that does not exist", "admin_group=nosuchgroup", "alice", 2, 600},
        {"local_users_only, a local account", "local_users_only", "alice", 2, 600},
        // carol is in the password database (master.passwd) but not in /etc/passwd.
        {"local_users_only, an account from elsewhere", "local_users_only", "carol", -1, 0},
        // A longer name that begins with hers is another account.
        {"local_users_only, /etc/passwd lists only a longer name", "local_users_only", "carol", -1, 0,
         "carolyn:x:1503:1503:Carolyn:/nonexistent:/bin/sh\n"},
        // Cannot tell whether she is local: counted and locked, as without
        // the option.
        {"local_users_only, /etc/passwd cannot be read", "local_users_only", "carol", 2, 600, kUnreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        ASSERT_TRUE(orvex::sandbox::write_etc(
            "master.passwd", std::string("root:x:0:0::0:0:root:/root:/bin/sh\n"
                                         "alice:x:1500:1500::0:0:Alice:/nonexistent:/bin/sh\n"
                                         "bob:x:1501:1501::0:0:Bob:/nonexistent:/bin/sh\n"
                                         "carol:x:1502:1502::0:0:Carol:/nonexistent:/bin/sh\n")));
        if (c.passwd == kUnreadable) {
            orvex::sandbox::remove_etc("passwd");
            ASSERT_EQ(mkdir("/etc/passwd", 0755), 0);
        } else if (c.passwd) {
            ASSERT_TRUE(orvex::sandbox::write_etc("passwd", passwd + c.passwd));
        }
        counted_service("login", std::string("deny=3 ") + c.options);
        const long t = 1778068800;
        Result r = driver({"--password", kWrong, "--authenticate", "2"}, "login", c.user, t);
        EXPECT_EQ(tested(r), 2) << r.out;
        EXPECT_EQ(stored_count(c.user), c.count);
        driver({"--password", kWrong, "--authenticate", "1"}, "login", c.user, t);
        EXPECT_EQ(read_file(kLocks), c.lock_seconds ? lock_line(c.user, t, t + c.lock_seconds) : "");
        if (c.passwd == kUnreadable) {
            EXPECT_TRUE(logged_at(LOG_ERR, "cannot read /etc/passwd: Is a directory")) << logged();
            ASSERT_EQ(rmdir("/etc/passwd"), 0);
        }
        ASSERT_TRUE(orvex::sandbox::write_etc("passwd", passwd));
        orvex::sandbox::remove_etc("master.passwd");
    }
    ASSERT_TRUE(orvex::sandbox::write_etc("group", group));
}

// A module between preauth and authfail that maps the login name to
// another account (PAM_USER changes): the attempt that preauth counted is
// alice's, and authfail counts bob's failure itself; each has one.
TEST_F(PamTest, AFailureOfAnotherUserThanPreauthsIsCountedForHim)
{
    service("login", "auth     requisite      MODULE preauth deny=3\n"
                     "auth     [success=1 default=ignore] COUNTER user=bob\n"
                     "auth     [default=die]  MODULE authfail deny=3\n"
                     "auth     sufficient     MODULE authsucc deny=3\n"
                     "auth     required       pam_deny.so\n"
                     "account  required       pam_permit.so\n");
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        Result r = driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
        EXPECT_EQ(tested(r), 1);
        EXPECT_EQ(stored_count("alice"), n);
        EXPECT_EQ(stored_count("bob"), n) << logged();
    }
    // bob at deny is locked out; alice's attempts only reached it.
    EXPECT_EQ(read_file(kLocks).rfind(key("bob") + "|", 0), 0u) << read_file(kLocks);
}

// The password entry that one phase looked up is kept for the handle, but
// only for its name: after the handle's user changes, authfail judges the
// new user's own account (root exempt, alice counted), never the entry of
// the user preauth saw.
TEST_F(PamTest, AnAccountLookedUpForOneUserIsNeverTakenForAnother)
{
    const struct Case {
        const char *first, *then;
        long first_count, then_count; // -1: no line
    } cases[] = {
        {"root", "alice", -1, 1},
        {"alice", "root", 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.then);
        orvex::sandbox::clear_store();
        service("login", std::string("auth     requisite      MODULE preauth deny=3\n"
                                     "auth     [success=1 default=ignore] COUNTER user=") +
                             c.then +
                             "\n"
                             "auth     [default=die]  MODULE authfail deny=3\n"
                             "auth     sufficient     MODULE authsucc deny=3\n"
                             "auth     required       pam_deny.so\n"
                             "account  required       pam_permit.so\n");
        Result r = driver({"--password", kWrong, "--authenticate", "1"}, "login", c.first);
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
        EXPECT_EQ(stored_count(c.first), c.first_count) << logged();
        EXPECT_EQ(stored_count(c.then), c.then_count) << logged();
    }
}

} // namespace
