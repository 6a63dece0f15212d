// pam_stack_test.cpp - pam_orvex.so on a real PAM stack: pamtester and our
// driver log in through service files in the sandbox's /etc, with pam_unix
// checking the passwords of the overlay's /etc/shadow.
#include "pam_stack.h"
#include "child_output.h"
#include "store_lines.h"
#include "text_search.h"
#include "test_moments.h"
#include "log_text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <syslog.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

// The log without the lines of another module (pam_unix logs the names it
// was given, which is its own affair).
std::string without_lines_of(const std::string &log, const std::string &module)
{
    std::string out, line;
    std::istringstream in(log);
    while (std::getline(in, line))
        if (line.find(module + "(") == std::string::npos)
            out += line + "\n";
    return out;
}

// ---- lock-out through the auth phase --------------------------------------------

TEST_F(PamTest, WrongPasswordsLockAtDenyAndAnUnlockLetsTheRightOneIn)
{
    login_service("login", "deny=3 unlock_time=600");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_NE(pamtester("login", "alice", kWrong).status, 0);
        EXPECT_EQ(stored_count("alice"), i);
    }
    EXPECT_FALSE(file_exists(kLocks)) << "locked before the third failure";
    EXPECT_NE(pamtester("login", "alice", kWrong).status, 0);
    const std::string locks = read_file(kLocks);
    ASSERT_EQ(locks.rfind(key("alice") + "|", 0), 0u) << locks;
    long lock = 0, unlock = 0;
    ASSERT_EQ(std::sscanf(locks.c_str() + key("alice").size(), "|%ld|%ld", &lock, &unlock), 2);
    EXPECT_EQ(unlock - lock, 600);

    // The right password no longer helps; the user is told for how long.
    Result r = pamtester("login", "alice", kPassword);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "The account is locked out for 10 more minutes.")) << r.out;
    EXPECT_TRUE(has(logged(), "LIBVYK_LOGIN_ACCOUNT_LOCKED")) << logged();
    EXPECT_TRUE(has(logged(), "'alice' is locked out after 3 login attempts")) << logged();
    // Nor does it reach the account phase of a program that skips auth.
    EXPECT_NE(pamtester("login", "alice", "", "acct_mgmt").status, 0);

    ASSERT_EQ(tool({"lockout", "unlock", "alice"}).status, 0);
    r = pamtester("login", "alice", kPassword, "authenticate");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pamtester("login", "alice", "", "acct_mgmt").status, 0);
    EXPECT_TRUE(has(logged(), "LIBVYK_LOGIN_ACCOUNT_UNLOCKED")) << logged();
}

TEST_F(PamTest, ASuccessForgetsTheCount)
{
    login_service("login", "deny=3");
    pamtester("login", "alice", kWrong);
    pamtester("login", "alice", kWrong);
    pamtester("login", "bob", kWrong);
    ASSERT_EQ(stored_count("alice"), 2);
    EXPECT_EQ(pamtester("login", "alice", kPassword).status, 0);
    EXPECT_EQ(stored_count("alice"), -1);
    EXPECT_EQ(stored_count("bob"), 1) << "another user's count went too";
    // Counting starts again: two more failures do not lock.
    pamtester("login", "alice", kWrong);
    pamtester("login", "alice", kWrong);
    EXPECT_EQ(stored_count("alice"), 2);
    EXPECT_EQ(pamtester("login", "alice", kPassword).status, 0);
}

// fail_interval as pam_faillock means it: only the failures of the last
// fail_interval seconds count toward deny, and the stored count shows the
// same number.  Each failure is recorded with its service, remote host and
// terminal, which the operator sees escaped; a good login forgets them.
TEST_F(PamTest, OnlyTheFailuresOfTheIntervalCountAndEachIsRecorded)
{
    login_service("login", "deny=3 fail_interval=900");
    const long t = kWednesdayNoon;
    auto fail_at = [&](long at, const char *user = "alice") {
        return driver({"--password", kWrong, "--authenticate", "1", "--rhost", "h\x1b[2J|x\ny", "--tty", "pts/7"},
                      "login", user, at)
            .codes();
    };
    EXPECT_EQ(fail_at(t), std::vector<int>{kAuthErr});
    EXPECT_EQ(fail_at(t + 100), std::vector<int>{kAuthErr});
    EXPECT_EQ(stored_count("alice"), 2);
    // 950 and 850 seconds later the first has dropped out: two, not three,
    // and no lock.
    EXPECT_EQ(fail_at(t + 950), std::vector<int>{kAuthErr});
    EXPECT_EQ(stored_count("alice"), 2);
    EXPECT_FALSE(file_exists(kLocks));
    // Long after both: the count starts again at 1.
    EXPECT_EQ(fail_at(t + 5000), std::vector<int>{kAuthErr});
    EXPECT_EQ(stored_count("alice"), 1);
    fail_at(t + 5000, "bob");

    Result r = tool({"lockout", "attempts", "alice"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "alice: 1 failed login\n")) << r.out;
    EXPECT_TRUE(has(r.out, "login    h\\x1b[2J|x\\x0ay  pts/7")) << r.out; // escaped, on one line
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

    // Two more within the interval lock at the third.
    fail_at(t + 5001);
    fail_at(t + 5002);
    EXPECT_TRUE(file_exists(kLocks));
    EXPECT_TRUE(has(logged(), "'alice' is locked out after 3 login attempts")) << logged();
    ASSERT_EQ(tool({"lockout", "unlock", "alice"}).status, 0);
    const std::string alice_records = read_file(records_file("alice"));
    EXPECT_EQ(alice_records.find(key("alice") + "|"), std::string::npos) << "the unlock kept her records: " << alice_records;
    EXPECT_NE(read_file(records_file("bob")).find(key("bob") + "|"), std::string::npos);

    // A good login forgets the count and the records.
    fail_at(t + 5003, "bob");
    EXPECT_EQ(driver({"--password", kPassword, "--authenticate", "1"}, "login", "bob", t + 5004).codes(),
              std::vector<int>{kSuccess});
    EXPECT_EQ(stored_count("bob"), -1);
    EXPECT_EQ(without_hint("bob", read_file(records_file("bob"))), "");
}

// The store's rewrites that a run of the driver makes: each makes its
// temporary file (the store file's name and "+") afresh in /var/db, which
// an inotify watch of the folder sees.  Removals are watched too: inotify
// merges an event with the unread one before it when the two are the same,
// and a create is then never next to the same create.
class Rewrites {
public:
    Rewrites() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, "/var/db", IN_CREATE | IN_DELETE | IN_MOVED_FROM);
    }
    ~Rewrites()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Rewrites(const Rewrites &) = delete;
    Rewrites &operator=(const Rewrites &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The temporary files made since the last call.
    int taken()
    {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t got;
        while ((got = ::read(fd_, buf, sizeof buf)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                const std::string name = e->len ? e->name : "";
                n += (e->mask & IN_CREATE) && !name.empty() && name.back() == '+';
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        return n;
    }

private:
    int fd_;
};

TEST_F(PamTest, ALoginRewritesTheStoreNoMoreThanItNeeds)
{
    // The store files' rewrites: a user's first failure gives him a line in
    // the counter, appended in place (none; its record is appended to the
    // user's own file), a further one raises his count in place (none), a
    // success after failures forgets it (one), and a success of a user
    // without failures rewrites nothing (its attempt is a line of his own
    // file).
    login_service("login", "deny=5");
    Rewrites rewrites;
    ASSERT_TRUE(rewrites.ok());
    struct Step {
        const char *what;
        const char *password;
        int code;
        int rewrites;
    };
    const Step steps[] = {
        {"a success without failures", kPassword, kSuccess, 0},
        {"a failure", kWrong, kAuthErr, 0},
        {"another failure", kWrong, kAuthErr, 0},
        {"a success after failures", kPassword, kSuccess, 1},
        {"a success again", kPassword, kSuccess, 0},
    };
    rewrites.taken();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(driver({"--password", s.password, "--authenticate", "1"}, "login", "alice").codes(),
                  std::vector<int>{s.code});
        EXPECT_EQ(rewrites.taken(), s.rewrites);
    }
    EXPECT_EQ(without_hint("alice", read_file(records_file("alice"))), "");
}

// A failure is recorded while its count is held: at every open of the
// records, the counter file's lock is taken, whether preauth counted the
// attempt (authfail records it) or authfail counts and records it alone.
// A preloaded probe tries the counter file's lock, without waiting, at each
// open of a path that begins with the records' name.
TEST_F(PamTest, AFailureIsRecordedWhileItsCountIsHeld)
{
    const std::string records = records_file("alice");
    const char *const kRecords = records.c_str();
    const std::string probed = capture_ + ".probe";
    login_service("login", "deny=5");
    service("fail", "auth required MODULE authfail deny=5\n");
    for (const char *stack : {"login", "fail"}) {
        SCOPED_TRACE(stack);
        for (int round = 1; round <= 2; ++round) { // a new user's line, then a rewrite of it
            std::filesystem::remove(probed);
            auto env = environment();
            env["LD_PRELOAD"] += std::string(":") + ORVEX_LOCK_PROBE;
            env["ORVEX_PROBE_OPEN"] = kRecords;
            env["ORVEX_PROBE_LOCK"] = kAttempts;
            env["ORVEX_PROBE_OUT"] = probed;
            Result r = run({ORVEX_PAM_DRIVER, "--password", kWrong, "--authenticate", "1", stack, "alice"}, {}, env);
            EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
            EXPECT_EQ(stored_count("alice"), round);
            const std::string seen = file_exists(probed) ? read_file(probed) : "";
            EXPECT_TRUE(has(seen, std::string("held ") + kRecords + "\n")) << seen;
            EXPECT_FALSE(has(seen, "free ")) << seen;
            EXPECT_FALSE(has(seen, "missing ")) << seen;
            EXPECT_FALSE(has(seen, "cannot-tell ")) << seen;
        }
        orvex::sandbox::clear_store();
    }
    std::filesystem::remove(probed);
}

TEST_F(PamTest, AttemptsWithoutARecordStayCountedAndStaleRecordsNeverCount)
{
    // preauth alone: attempts that are counted and never end (in flight in
    // another process, or aborted), so never recorded.
    const std::string options = "deny=3 fail_interval=900";
    service("inflight", "auth     requisite      MODULE preauth " + options + "\n"
                        "auth     required       pam_deny.so\n");
    login_service("login", options);
    const long t = kWednesdayNoon;
    auto attempt = [&](long at) {
        return driver({"--password", kWrong, "--authenticate", "1"}, "inflight", "alice", at).codes();
    };
    auto fail = [&](long at) {
        driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", at);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "two failures grown old" : "two stale records");
        orvex::sandbox::clear_store();
        fail(t);
        fail(t + 1);
        if (round == 1) {
            ASSERT_EQ(login_lock_attempts_clear("alice"), 0); // the count forgotten, the records left
        }
        // 2000 seconds later: the old failures no longer count (round 0),
        // stale records never did (round 1); each attempt without a record
        // counts, and the fourth is refused before its password.
        EXPECT_EQ(attempt(t + 2000), std::vector<int>{kAuthErr});
        EXPECT_EQ(stored_count("alice"), 1);
        EXPECT_EQ(attempt(t + 2001), std::vector<int>{kAuthErr});
        EXPECT_EQ(stored_count("alice"), 2);
        EXPECT_EQ(attempt(t + 2002), std::vector<int>{kAuthErr});
        EXPECT_EQ(stored_count("alice"), 3);
        EXPECT_FALSE(file_exists(kLocks));
        attempt(t + 2003);
        EXPECT_TRUE(file_exists(kLocks)) << "a fourth attempt was let through";
        EXPECT_EQ(read_file("/var/db/login-failures"), "");
    }
}

TEST_F(PamTest, ALockRunsOutThroughItsLastSecond)
{
    login_service("login", "deny=2 unlock_time=61");
    const long t = kWednesdayNoon;
    for (int i = 0; i < 2; ++i)
        driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", t);
    // 61 seconds round up to two whole minutes.
    ASSERT_EQ(read_file(kLocks), lock_line("alice", t, t + 120));
    EXPECT_EQ(driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", t + 120).codes(),
              std::vector<int>{kAuthErr});
    Result r = driver({"--password", kPassword, "--authenticate", "1", "--account"}, "login", "alice", t + 121);
    EXPECT_EQ(r.codes(), std::vector<int>{kSuccess}) << r.out;
    EXPECT_EQ(r.codes("account"), std::vector<int>{kSuccess}) << r.out;
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(stored_count("alice"), -1);
    EXPECT_TRUE(has(logged(), "LIBVYK_LOGIN_ACCOUNT_UNLOCKED")) << logged();
}

TEST_F(PamTest, NeverAndZeroLockWithoutEnd)
{
    for (const char *option : {"unlock_time=never", "unlock_time=0"}) {
        SCOPED_TRACE(option);
        orvex::sandbox::clear_store();
        login_service("login", std::string("deny=1 ") + option);
        driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", kWednesdayNoon);
        EXPECT_EQ(read_file(kLocks), lock_line("alice", kWednesdayNoon, INT32_MAX));
        Result r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", 2000000000);
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr});
        EXPECT_TRUE(has(r.out, "error: The account is locked out until an administrator unlocks it.")) << r.out;
    }
}

TEST_F(PamTest, SilenceKeepsTheLockToItself)
{
    struct Case {
        std::string options;
        std::vector<std::string> flags;
        bool told;
    } cases[] = {
        {"", {}, true},
        {"silent", {}, false},
        {"", {"--silent"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options + (c.flags.empty() ? "" : " PAM_SILENT"));
        orvex::sandbox::clear_store();
        login_service("login", "deny=1 " + c.options);
        driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice");
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"--password", kPassword, "--authenticate", "1"});
        Result r = driver(args, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr});
        EXPECT_EQ(has(r.out, "error: The account is locked out"), c.told) << r.out;
    }
}

TEST_F(PamTest, RootIsLockedOutOnlyWithEvenDenyRoot)
{
    for (bool even : {false, true}) {
        SCOPED_TRACE(even ? "even_deny_root" : "without even_deny_root");
        orvex::sandbox::clear_store();
        login_service("login", std::string("deny=2") + (even ? " even_deny_root" : ""));
        for (int i = 0; i < 3; ++i)
            pamtester("login", "root", kWrong);
        EXPECT_EQ(file_exists(kLocks), even);
        EXPECT_EQ(pamtester("login", "root", kPassword).status == 0, !even);
    }
    // An operator's lock of root does not hold either without it.
    login_service("login", "deny=2");
    ASSERT_EQ(tool({"lockout", "lock", "root", "10"}).status, 0);
    EXPECT_EQ(pamtester("login", "root", kPassword).status, 0);
    EXPECT_EQ(pamtester("login", "root", "", "acct_mgmt").status, 0);
}

// authsucc keeps a locked account out on its own, in a stack without
// preauth or an account line of the module (a stack with authfail and
// authsucc, or authsucc alone after the password check): the right
// password is refused while the lock holds, and a lock file that cannot
// tell refuses too.  After an unlock it gets in.
TEST_F(PamTest, AuthsuccAloneKeepsALockedAccountOut)
{
    struct Stack {
        const char *what, *lines;
    } stacks[] = {
        {"authfail and authsucc, no preauth",
         "auth     [success=1 default=ignore] pam_unix.so nodelay\n"
         "auth     [default=die]  MODULE authfail deny=3\n"
         "auth     sufficient     MODULE authsucc deny=3\n"
         "auth     required       pam_deny.so\n"
         "account  required       pam_unix.so\n"},
        {"authsucc alone after the password",
         "auth     required       pam_unix.so nodelay\n"
         "auth     required       MODULE authsucc\n"
         "account  required       pam_permit.so\n"},
        {"authsucc sufficient after the password",
         "auth     requisite      pam_unix.so nodelay\n"
         "auth     sufficient     MODULE authsucc\n"
         "auth     required       pam_deny.so\n"
         "account  required       pam_permit.so\n"},
    };
    for (const Stack &s : stacks) {
        SCOPED_TRACE(s.what);
        orvex::sandbox::clear_store();
        service("login", s.lines);
        ASSERT_EQ(tool({"lockout", "lock", "alice", "10"}).status, 0);
        const std::string locks = read_file(kLocks);
        Result r = driver({"--password", kPassword, "--authenticate", "1", "--account"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out << logged();
        EXPECT_TRUE(has(r.out, "error: The account is locked out for 10 more minutes.")) << r.out;
        EXPECT_EQ(read_file(kLocks), locks);

        ASSERT_EQ(tool({"lockout", "unlock", "alice"}).status, 0);
        std::filesystem::remove(kLocks);
        ASSERT_EQ(mkdir(kLocks, 0700), 0);
        r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out << logged();
        ASSERT_EQ(rmdir(kLocks), 0);

        r = driver({"--password", kPassword, "--authenticate", "1", "--account"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kSuccess}) << r.out << logged();
        EXPECT_EQ(r.codes("account"), std::vector<int>{kSuccess}) << r.out;
    }
}

// ---- names and accounts that must never reach the store ----------------------------

TEST_F(PamTest, AnUnknownUserIsRefusedAndNeverStored)
{
    login_service("login");
    for (int i = 0; i < 4; ++i) {
        Result r = pamtester("login", "mallory", kPassword);
        EXPECT_NE(r.status, 0) << r.out;
        // Asked for a password like anyone else: the prompt does not tell
        // who has an account.
        EXPECT_TRUE(has(r.out, "Password:")) << r.out;
    }
    Result r = driver({"--account"}, "login", "mallory");
    EXPECT_EQ(r.codes("account"), std::vector<int>{kUserUnknown});
    EXPECT_FALSE(file_exists(kAttempts));
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_TRUE(has(logged(), "refusing a user who is not in the password database")) << logged();
    // A name typed at the prompt may be a password: the module leaves it out.
    EXPECT_FALSE(has(logged(), "pam_orvex(login:auth): refusing 'mallory'")) << logged();

    // Nor does the name reach the log in any other line, at any priority,
    // in any phase (pam_unix logs the names it was given, its own affair).
    const std::string typed = "hunter2secret";
    std::filesystem::remove(capture_);
    r = driver({"--password", kWrong, "--authenticate", "2", "--account"}, "login", typed);
    EXPECT_EQ(r.codes(), (std::vector<int>{kAuthErr, kAuthErr})) << r.out;
    EXPECT_EQ(r.codes("account"), std::vector<int>{kUserUnknown}) << r.out;
    const std::string log = without_lines_of(logged(), "pam_unix");
    EXPECT_TRUE(has(log, "pam_orvex(login:account): refusing a user who is not in the password database")) << log;
    EXPECT_FALSE(has(log, typed.substr(0, 6))) << log;
}

TEST_F(PamTest, NamesTheStoreMayNotHoldAreRefusedAndNeverLogged)
{
    struct Case {
        std::string name, why;
    } cases[] = {
        {"", "the user name is empty"},
        {"ali\nce", "the user name holds a control character"},
        {"hunter2\tsecret", "the user name holds a control character"},
        {"ali\x7f" "ce", "the user name holds a control character"},
        {std::string(65, 'a'), "the user name is longer than 64 bytes"},
        {"correct horse battery staple and a few more words to pass 64 bytes", "the user name is longer than 64 bytes"},
    };
    for (bool debug : {false, true}) {
        login_service("login", debug ? "debug" : "");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.why + (debug ? " with debug" : ""));
            std::filesystem::remove(capture_);
            Result r = driver({"--password", kWrong, "--authenticate", "1", "--account"}, "login", c.name);
            EXPECT_EQ(r.codes(), std::vector<int>{kUserUnknown}) << r.out;
            EXPECT_EQ(r.codes("account"), std::vector<int>{kUserUnknown}) << r.out;
            EXPECT_TRUE(logged_at(LOG_NOTICE, "refusing a user name that the store may not hold: " + c.why)) << logged();
            if (c.name.size() < 4)
                continue;
            // Neither whole, nor escaped, nor its first part.
            const std::string escaped = orvex::printable(c.name); // as the module escapes it
            const std::string part = c.name.substr(0, 4);
            const std::string log = without_lines_of(logged(), "pam_unix");
            EXPECT_EQ(has(log, "'" + escaped + "'"), debug) << log;
            if (!debug) {
                EXPECT_FALSE(has(log, part)) << log;
            } else if (escaped != c.name) {
                EXPECT_FALSE(has(log, c.name)) << log;
            }
        }
    }
    // authfail on its own answers as a failed login always does.
    service("fail", "auth required MODULE authfail\n");
    EXPECT_EQ(driver({"--authenticate", "1"}, "fail", "ali\nce").codes(), std::vector<int>{kAuthErr});
    EXPECT_FALSE(file_exists(kAttempts));
    EXPECT_FALSE(file_exists(kLocks));
}

// ---- the options: pam_faillock's, and broken ones ------------------------------------

// Every option pam_faillock documents, and malformed ones, on every line of
// the stack: a wrong password is still counted, the right one still gets
// in, and each option that is ignored is logged at LOG_ERR by name.
TEST_F(PamTest, NoOptionTurnsCountingOffOrRefusesEveryone)
{
    ASSERT_TRUE(orvex::sandbox::write_etc("security/pam_orvex.conf", ""));
    struct Case {
        std::string options;
        std::string logged; // "" when nothing is wrong with them
    } cases[] = {
        {"deny=3 fail_interval=900 unlock_time=600", ""},
        {"root_unlock_time=60 even_deny_root admin_group=root", ""},
        {"audit silent no_log_info local_users_only nodelay debug", ""},
        {"dir=/var/db", ""},
        {"dir=/var/db/ conf=/etc/security/pam_orvex.conf", ""},
        {"dney=3", "ignoring the option 'dney=3': unknown option"},
        {"deny=0", "ignoring the option 'deny=0': deny is a whole number from 1 to 2147483647; it stays 3"},
        {"deny=3x", "ignoring the option 'deny=3x'"},
        {"deny=-1", "ignoring the option 'deny=-1'"},
        {"deny=2147483648", "ignoring the option 'deny=2147483648'"},
        {"deny", "ignoring the option 'deny'"},
        {"fail_interval=-0", "ignoring the option 'fail_interval=-0'"},
        {"unlock_time=-1", "ignoring the option 'unlock_time=-1'"},
        {"unlock_time=2147483648", "ignoring the option 'unlock_time=2147483648'"},
        {"root_unlock_time=soon", "ignoring the option 'root_unlock_time=soon'"},
        {"admin_group=", "ignoring the option 'admin_group=': admin_group names a group"},
        {"silent=1", "ignoring the option 'silent=1': silent takes no value"},
        {"dir=/var/run/faillock", "ignoring the option 'dir=/var/run/faillock': the lock-out store is kept in /var/db"},
        {"conf=/etc/security/none.conf", "ignoring the configuration file /etc/security/none.conf: No such file"},
        {"ali\x01" "ce", "ignoring the option 'ali\\x01ce': unknown option"},
        // A fleet option that is malformed leaves the fleet unconfigured
        // (or at its default): the local store decides as before.
        {"fleet_endpoints=ftp://10.1.1.1:2379",
         "ignoring the option 'fleet_endpoints=ftp://10.1.1.1:2379': fleet_endpoints is a comma-separated list"},
        {"fleet_endpoints=https://user@10.1.1.1:2379", "ignoring the option 'fleet_endpoints=https://user@10.1.1.1:2379'"},
        {"fleet_endpoints=https://10.1.1.1:2379/v3", "ignoring the option 'fleet_endpoints=https://10.1.1.1:2379/v3'"},
        {"fleet_cacert=ca.pem", "ignoring the option 'fleet_cacert=ca.pem': fleet_cacert is an absolute path"},
        {"fleet_prefix=/orvex/", "ignoring the option 'fleet_prefix=/orvex/': fleet_prefix is a key prefix"},
        {"fleet_timeout_ms=0", "ignoring the option 'fleet_timeout_ms=0': fleet_timeout_ms is a number of milliseconds "
                               "from 1 to 60000; it stays 300"},
        {"fleet_host=a/b", "ignoring the option 'fleet_host=a/b': fleet_host is a name without '/' or blanks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        orvex::sandbox::clear_store();
        std::filesystem::remove(capture_);
        login_service("login", c.options);
        Result r = driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
        EXPECT_EQ(stored_count("alice"), 1) << "the failure was not counted";
        r = driver({"--password", kPassword, "--authenticate", "1", "--account"}, "login", "alice");
        EXPECT_EQ(r.codes(), std::vector<int>{kSuccess}) << r.out << logged();
        EXPECT_EQ(r.codes("account"), std::vector<int>{kSuccess}) << r.out << logged();
        EXPECT_EQ(stored_count("alice"), -1);
        if (c.logged.empty()) {
            EXPECT_FALSE(has(logged(), "the service file's line is wrong")) << logged();
        } else {
            EXPECT_TRUE(logged_at(LOG_ERR, "the service file's line is wrong: " + c.logged)) << logged();
        }
    }
}

// A signed time is no time: unlock_time=-0 would otherwise read as 0, a
// lock without end.  The default holds instead.
TEST_F(PamTest, ASignedValueKeepsTheDefault)
{
    for (const char *option : {"unlock_time=-0", "unlock_time=+0", "unlock_time= 0", "root_unlock_time=-0"}) {
        SCOPED_TRACE(option);
        orvex::sandbox::clear_store();
        login_service("login", std::string("deny=1 even_deny_root ") + option);
        const char *user = std::string(option).rfind("root", 0) == 0 ? "root" : "alice";
        driver({"--password", kWrong, "--authenticate", "1"}, "login", user, kWednesdayNoon);
        EXPECT_EQ(read_file(kLocks), lock_line(user, kWednesdayNoon, kWednesdayNoon + 600));
    }
}

// The mode: an auth line without one cannot be placed and is a service
// error; a second one, or one on an account line, is ignored and logged.
TEST_F(PamTest, TheModeOfALine)
{
    struct Case {
        std::string line;
        int answer;
        std::string logged;
    } cases[] = {
        {"auth required MODULE deny=3", kServiceErr, "an auth line needs a mode"},
        {"auth required MODULE authfail preauth", kAuthErr, "ignoring the option 'preauth': the line has a mode already"},
        {"account required MODULE authsucc", kSuccess, "ignoring the option 'authsucc': a mode belongs on an auth line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(capture_);
        service("line", c.line + "\nauth required pam_permit.so\naccount required pam_permit.so\n");
        const bool auth = c.line.rfind("auth", 0) == 0;
        const std::vector<std::string> args =
            auth ? std::vector<std::string>{"--password", kWrong, "--authenticate", "1"}
                 : std::vector<std::string>{"--account"};
        Result r = driver(args, "line", "alice");
        EXPECT_EQ(r.codes(auth ? "authenticate" : "account"), std::vector<int>{c.answer}) << r.out;
        EXPECT_TRUE(logged_at(LOG_ERR, "pam_orvex(line:" + std::string(auth ? "auth" : "account") +
                                           "): the service file's line is wrong: " + c.logged))
            << logged();
    }
}

// The configuration file, of faillock.conf's syntax, read before the line's
// options, which override it; one that another user may write is not
// followed.
TEST_F(PamTest, TheConfigurationFile)
{
    const std::string conf = "/etc/security/pam_orvex.conf";
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
        std::string options;
        int locks_after; // failures until the lock
        std::string logged;
    } cases[] = {
        {"deny from the file", "# a comment\n  deny = 2   # two\nsilent\n", 0644, "", 2, ""},
        {"the line overrides it", "deny=2\n", 0644, "deny=4", 4, ""},
        {"a bad line in it", "deny=2\nwhatever\n", 0644, "", 2,
         "ignoring line 2 of /etc/security/pam_orvex.conf: it is no option of the module (the line is not logged)"},
        {"a bad value in it", "deny=2\ndeny=two\n", 0644, "", 2,
         "ignoring the option 'deny' in /etc/security/pam_orvex.conf line 2: deny is a whole number"},
        {"writable by others", "deny=1\n", 0666, "", 3,
         "ignoring the configuration file /etc/security/pam_orvex.conf: another user than root may write it"},
        {"writable by its group", "deny=1\n", 0664, "", 3,
         "ignoring the configuration file /etc/security/pam_orvex.conf: another user than root may write it"},
        {"another file named", "deny=1\n", 0644, "conf=/etc/security/other.conf", 3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        std::filesystem::remove(capture_);
        ASSERT_TRUE(orvex::sandbox::write_etc("security/pam_orvex.conf", c.text));
        ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
        login_service("login", c.options);
        for (int i = 1; i <= c.locks_after; ++i) {
            EXPECT_FALSE(file_exists(kLocks)) << "locked after " << i - 1;
            driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice");
        }
        EXPECT_TRUE(file_exists(kLocks)) << logged();
        if (!c.logged.empty()) {
            EXPECT_TRUE(logged_at(LOG_ERR, c.logged)) << logged();
        }
    }
    orvex::sandbox::remove_etc("security/pam_orvex.conf");
}

// Where the module's own file does not exist, pam_faillock's takes its
// place (its example: deny = 4, unlock_time = 1200, silent, and its own
// tally folder, which is noted once and left aside); the module's own file
// wins over it; one that others may write is not followed.  Which file was
// read is logged once in a process.
TEST_F(PamTest, FaillockConfCarriesOver)
{
    const std::string own = "/etc/security/pam_orvex.conf", faillock = "/etc/security/faillock.conf";
    const std::string example = "deny = 4\nunlock_time = 1200\nsilent\ndir = /var/run/faillock\n";
    struct Case {
        const char *what;
        const char *own_text; // null: no such file
        std::string faillock_text;
        mode_t faillock_mode;
        int locks_after;    // failures until the lock
        long lock_seconds;  // its length
        std::string logged; // at LOG_INFO, once, or at LOG_ERR
    } cases[] = {
        {"faillock.conf alone", nullptr, example, 0644, 4, 1200,
         "the options are read from /etc/security/faillock.conf, since /etc/security/pam_orvex.conf does not exist"},
        {"the module's own as shipped, every line a comment", "# deny = 3\n\n", example, 0644, 4, 1200,
         "the options are read from /etc/security/faillock.conf, since /etc/security/pam_orvex.conf sets no option"},
        {"both: the module's own wins", "deny = 2\n", example, 0644, 2, 600,
         "the options are read from /etc/security/pam_orvex.conf"},
        {"faillock.conf writable by others", nullptr, example, 0666, 3, 600,
         "ignoring the configuration file /etc/security/faillock.conf: another user than root may write it"},
    };
    const long t = kWednesdayNoon;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        orvex::sandbox::remove_etc("security/pam_orvex.conf");
        if (c.own_text) {
            ASSERT_TRUE(orvex::sandbox::write_etc("security/pam_orvex.conf", c.own_text));
        }
        ASSERT_TRUE(orvex::sandbox::write_etc("security/faillock.conf", c.faillock_text));
        ASSERT_EQ(chmod(faillock.c_str(), c.faillock_mode), 0);
        login_service("login");
        // The failures before the lock, then the right password: admitted.
        for (int i = 1; i < c.locks_after; ++i)
            driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", t);
        EXPECT_FALSE(file_exists(kLocks));
        std::filesystem::remove(capture_);
        Result r = driver({"--password", kPassword, "--authenticate", "2"}, "login", "alice", t);
        EXPECT_EQ(r.codes(), (std::vector<int>{kSuccess, kSuccess})) << r.out << logged();
        const std::string log = logged();
        if (c.logged.rfind("ignoring", 0) == 0) {
            EXPECT_TRUE(logged_at(LOG_ERR, c.logged)) << log;
        } else {
            EXPECT_TRUE(logged_at(LOG_INFO, c.logged)) << log;
            // Once in the process, though each of its four lines read the file.
            EXPECT_EQ(log.find(c.logged), log.rfind(c.logged)) << log;
        }
        EXPECT_FALSE(has(log, "the service file's line is wrong: ignoring the option")) << log;
        const bool faillock_read = c.lock_seconds == 1200;
        if (faillock_read) {
            EXPECT_TRUE(logged_at(LOG_INFO, "the dir= option of /etc/security/faillock.conf is pam_faillock's: "
                                            "the lock-out store stays in /var/db"))
                << log;
        }
        // Those failures again, and one more: locked, for the file's time.
        for (int i = 1; i <= c.locks_after; ++i) {
            EXPECT_FALSE(file_exists(kLocks)) << "locked after " << i - 1;
            r = driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", t);
        }
        EXPECT_EQ(read_file(kLocks), lock_line("alice", t, t + c.lock_seconds));
        r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", t);
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
        // silent: the locked user is told nothing.
        EXPECT_EQ(has(r.out, "locked out"), !faillock_read) << r.out;
    }
    orvex::sandbox::remove_etc("security/pam_orvex.conf");
    orvex::sandbox::remove_etc("security/faillock.conf");
}

// conf= by a relative path would be found from the login program's
// working folder: an option error, and the defaults hold.  A file that
// conf= aims at secrets leaves nothing of its lines in the log.
TEST_F(PamTest, TheConfFileNamedAndItsLinesInTheLog)
{
    ASSERT_TRUE(orvex::sandbox::write_etc("security/secret.conf",
                                          "alice:$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7:20000:0:99999:7:::\n"
                                          "deny = hunter2\n"
                                          "deny=2\n"));
    struct Case {
        std::string options;
        int locks_after;
        std::vector<std::string> logged;
    } cases[] = {
        {"conf=security/secret.conf", 3,
         {"ignoring the option 'conf=security/secret.conf': conf= names a file by its absolute path"}},
        {"conf=/etc/security/secret.conf", 2,
         {"ignoring line 1 of /etc/security/secret.conf: it is no option of the module (the line is not logged)",
          "ignoring the option 'deny' in /etc/security/secret.conf line 2: deny is a whole number"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        orvex::sandbox::clear_store();
        std::filesystem::remove(capture_);
        login_service("login", c.options);
        for (int i = 1; i <= c.locks_after; ++i) {
            EXPECT_FALSE(file_exists(kLocks)) << "locked after " << i - 1;
            driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice");
        }
        EXPECT_TRUE(file_exists(kLocks));
        for (const std::string &line : c.logged)
            EXPECT_TRUE(logged_at(LOG_ERR, line)) << logged();
        EXPECT_FALSE(has(logged(), "orvexsalt")) << logged();
        EXPECT_FALSE(has(logged(), "hunter2")) << logged();
    }
    orvex::sandbox::remove_etc("security/secret.conf");
}

// ---- a store that cannot be used ----------------------------------------------------

TEST_F(PamTest, AStoreThatCannotBeReadRefuses)
{
    login_service("login", "deny=3");
    ASSERT_EQ(mkdir(kLocks, 0700), 0);
    Result r = driver({"--password", kPassword, "--authenticate", "1", "--account"}, "login", "alice");
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
    EXPECT_EQ(r.codes("account"), std::vector<int>{kAuthErr}) << r.out;
    EXPECT_TRUE(has(logged(), "the lock-out store cannot tell: refusing /var/db/login-locks: it is not a regular file"))
        << logged();
    rmdir(kLocks);
    // A failed login that cannot be counted is still a failed login.
    ASSERT_EQ(mkdir(kAttempts, 0700), 0);
    service("fail", "auth required MODULE authfail\n");
    std::filesystem::remove(capture_);
    r = driver({"--authenticate", "1"}, "fail", "alice");
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr});
    EXPECT_TRUE(has(logged(), "cannot count the login attempt of 'alice' (it stays a failure): refusing /var/db/login-attempts: it is not a regular file"))
        << logged();
    // The store's own line for an open that fails comes first.
    const std::string log = logged();
    const size_t open_line = log.find("failed to open /var/db/login-attempts for reading and writing: Is a directory");
    EXPECT_NE(open_line, std::string::npos) << log;
    EXPECT_LT(open_line, log.find("refusing /var/db/login-attempts: it is not a regular file")) << log;
}

// A store that opens but cannot be written: /var/db is a file system of
// one page, which the counter file fills (a rewrite's temporary file finds
// no room), or of two, in which the counter file's rewrite finds room and
// the lock file's then finds none.  The failed login stays refused, why is logged, and the
// store keeps what it held.
TEST_F(PamTest, AFailedLoginThatCannotBeStoredIsStillRefused)
{
    // The sandbox's own /var/db is back when the test ends.
    struct SmallDb {
        explicit SmallDb(const char *size)
        {
            const std::string options = std::string("size=") + size + ",mode=0755";
            ok = mount("tmpfs", "/var/db", "tmpfs", 0, options.c_str()) == 0;
        }
        ~SmallDb()
        {
            if (ok)
                umount2("/var/db", MNT_DETACH);
        }
        bool ok;
    };
    service("fail", "auth required MODULE authfail deny=1\n");
    std::string full = count_line("bob", 1);
    full += std::string(4095 - full.size(), '#') + "\n"; // a line outside the format, kept as it is
    struct Case {
        const char *what;
        std::string counts;
        const char *user, *logged;
        bool counted; // the count found room, the lock did not
        const char *size = "4k";
    } cases[] = {
        // The count is written first, and the record after it: a count
        // that finds no room leaves the store as it was, with no record.
        {"a new user's line", full, "alice",
         "cannot count the login attempt of 'alice' (it stays a failure): failed to write to /var/db/login-attempts: No space left on device",
         false},
        {"a rewrite of the counts", full, "bob",
         "cannot count the login attempt of 'bob' (it stays a failure): failed to write to /var/db/login-attempts", false},
        // Every change goes through a temporary file: the record and the
        // count need two pages more.
        {"the lock at deny", count_line("bob", 1), "alice",
         "cannot lock out 'alice': failed to copy /var/db/login-locks+ to /var/db/login-locks", true, "12k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmallDb page(c.size);
        ASSERT_TRUE(page.ok) << std::strerror(errno);
        write_file(kAttempts, c.counts);
        const std::string before = read_file(kAttempts);
        std::filesystem::remove(capture_);
        Result r = driver({"--password", kWrong, "--authenticate", "1"}, "fail", c.user);
        EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
        EXPECT_TRUE(logged_at(LOG_ERR, c.logged)) << logged();
        if (c.counted) {
            EXPECT_EQ(stored_count("alice"), 1);
            EXPECT_EQ(read_file(kLocks), "");
        } else {
            EXPECT_EQ(read_file(kAttempts), before);
            EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
            EXPECT_EQ(read_file(records_file(c.user)), "");
        }
    }
}

// The store's folder is made when it is missing, root's and 0755 whatever
// the creation mask.  A child of its own sees /var without it.
TEST_F(PamTest, TheStoreFolderIsMadeWhenMissing)
{
    service("fail", "auth required MODULE authfail\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0)
            _exit(125);
        umask(077);
        std::string cmd = std::string(ORVEX_PAM_DRIVER) + " --authenticate 1 fail alice >/dev/null 2>&1;"
                          " stat -c '%a %u %g %F' /var/db; cat /var/db/login-attempts";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(126);
    }
    close(out[1]);
    const std::string text = orvex::test::drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;
    EXPECT_EQ(text, "755 0 0 directory\n" + count_line("alice", 1));
}

// A folder made for the store is synced in its parent before the first
// store file goes into it: a power cut must not take the folder, and every
// count in it, away.  Seen in the system calls of the login (strace).
TEST_F(PamTest, TheStoreFolderMadeIsSyncedInItsParent)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/setup.sh build installs it)";
    service("fail", "auth required MODULE authfail\n");
    char trace[] = "/tmp/orvex-store-folder-XXXXXX";
    const int trace_fd = mkstemp(trace);
    ASSERT_GE(trace_fd, 0);
    close(trace_fd);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0)
            _exit(125);
        std::string cmd = std::string("strace -f -qq -e trace=mkdir,mkdirat,open,openat,fsync -o ") + trace + " " +
                          ORVEX_PAM_DRIVER + " --authenticate 1 fail alice >/dev/null 2>&1; test -d /var/db";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string calls = read_file(trace);
    std::filesystem::remove(trace);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // mkdir of /var/db, then /var opened as a directory and that
    // descriptor synced, before the counter file is made.
    const size_t made = calls.find("\"/var/db\", 0");
    ASSERT_NE(made, std::string::npos) << calls;
    const size_t opened = calls.find("\"/var\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ", made);
    const size_t counter = calls.find("\"/var/db/login-attempts\"", made);
    ASSERT_NE(opened, std::string::npos) << calls;
    const size_t number = calls.find(" = ", opened) + 3;
    const std::string fd = calls.substr(number, calls.find('\n', number) - number);
    const size_t synced = calls.find("fsync(" + fd + ")", opened);
    ASSERT_NE(synced, std::string::npos) << calls;
    const std::string line = calls.substr(synced, calls.find('\n', synced) - synced);
    EXPECT_EQ(line.substr(line.rfind('=')), "= 0") << calls;
    EXPECT_LT(synced, counter) << calls;
}

// ---- the account phase: lock and login window -------------------------------------

TEST_F(PamTest, TheAccountPhaseKeepsTheClassWindow)
{
    login_service("login");
    // Without a class database no window is configured: nobody is shut out.
    EXPECT_EQ(driver({"--account"}, "login", "alice", kWednesdayNoon).codes("account"),
              std::vector<int>{kSuccess});

    ASSERT_TRUE(orvex::sandbox::write_etc(
        "master.passwd", std::string("root:x:0:0::0:0:root:/root:/bin/sh\n"
                                     "alice:x:1500:1500:office:0:0:Alice:/nonexistent:/bin/sh\n"
                                     "bob:x:1501:1501:looped:0:0:Bob:/nonexistent:/bin/sh\n")));
    ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:\\\n\t:perm=view:\n"
                                                        "office:\\\n\t:days.allow=Wk:\\\n"
                                                        "\t:access-start=0800:access-end=1700:\n"
                                                        "looped:tc=looped:\n"));
    struct Case {
        const char *what;
        const char *user;
        long clock;
        int result;
        const char *logged;
    } cases[] = {
        {"inside the window", "alice", kWednesdayNoon, kSuccess, nullptr},
        {"after its end", "alice", kWednesdayNoon + 5 * 3600, kPermDenied, "outside the login window of its class 'office'"},
        {"on a Saturday", "alice", kWednesdayNoon + 3 * 86400, kPermDenied, "outside the login window"},
        {"a class without a window", "root", kWednesdayNoon + 3 * 86400, kSuccess, nullptr},
        {"a malformed class", "bob", kWednesdayNoon, kPermDenied, "its login class cannot be opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(capture_);
        Result r = driver({"--account"}, "login", c.user, c.clock);
        EXPECT_EQ(r.codes("account"), std::vector<int>{c.result}) << r.out;
        if (c.logged) {
            EXPECT_TRUE(has(logged(), c.logged)) << logged();
            EXPECT_TRUE(has(r.out, "error: Login is not allowed at this time")) << r.out;
        }
    }
    // A class database that exists but cannot be read refuses everyone.
    orvex::sandbox::remove_etc("login.conf");
    ASSERT_EQ(mkdir("/etc/login.conf", 0755), 0);
    std::filesystem::remove(capture_);
    EXPECT_EQ(driver({"--account"}, "login", "root", kWednesdayNoon).codes("account"),
              std::vector<int>{kPermDenied});
    EXPECT_TRUE(has(logged(), "refusing 'root': /etc/login.conf is not a regular file")) << logged();
    rmdir("/etc/login.conf");
}

// A FIFO put at /etc/login.conf must not hang the account phase: the
// probe opens it without waiting for a writer, and refuses it as no regular
// file.  The driver runs under a timeout, so a hang fails the test.
TEST_F(PamTest, AFifoAsTheClassDatabaseDoesNotHangTheAccountPhase)
{
    login_service("login");
    orvex::sandbox::remove_etc("login.conf");
    ASSERT_EQ(mkfifo("/etc/login.conf", 0644), 0);
    std::filesystem::remove(capture_);
    Result r = run({"/usr/bin/timeout", "10", ORVEX_PAM_DRIVER, "--account", "login", "alice"}, {}, environment());
    EXPECT_NE(r.status, 124) << "the account phase hung on the FIFO";
    EXPECT_EQ(r.codes("account"), std::vector<int>{kPermDenied}) << r.out;
    EXPECT_TRUE(has(logged(), "refusing 'alice': /etc/login.conf is not a regular file")) << logged();
    ::unlink("/etc/login.conf");
}

// ---- the module's boundary and its manual page ---------------------------------------

TEST(PamModule, ExportsOnlyItsEntryPoints)
{
    Result r = run({"/usr/bin/nm", "-D", "--defined-only", "--format=just-symbols", ORVEX_PAM_MODULE});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "pam_sm_acct_mgmt\npam_sm_authenticate\npam_sm_setcred\n");
}

TEST(PamModule, ManualPageRenders)
{
    Result r = run({"/usr/bin/man", "--warnings", "-l", ORVEX_PAM_MANUAL}, {},
                   {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", "0"}, {"PAGER", "cat"}});
    ASSERT_EQ(r.status, 0) << r.out;
    // Bold and underlined text comes as overstrikes: "X\bX" and "_\bX".
    std::string text;
    for (char c : r.out)
        if (c == '\b' && !text.empty())
            text.pop_back();
        else
            text += c;
    r.out = text;
    for (const char *part : {"pam_orvex", "preauth", "authfail", "authsucc", "deny=", "unlock_time=",
                             "even_deny_root", "/etc/login.conf", "ui-util lockout"})
        EXPECT_TRUE(has(r.out, part)) << part;
    EXPECT_FALSE(has(r.out, "warning")) << r.out;
}

} // namespace
