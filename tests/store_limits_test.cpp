// store_limits_test.cpp - resource limits inherited from an untrusted
// caller.  A set-user-id copy of a small login program
// (store_limits_driver.cpp) runs as an unprivileged user with the limits
// that user chose; a failed login must then be counted, or the call must
// report -1 and leave the store as it was: never a process killed half-way
// nor a count that does not rise.
#include "child_output.h"
#include "orvex-ui-util.h"
#include "real_root.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>
#include <vector>

using namespace orvex::test;

namespace {

// Where the set-user-id copy lives: /var/db is the sandbox's own tmpfs,
// mounted without nosuid.
constexpr const char *kDriver = "/var/db/store-limits-driver";
constexpr uid_t kUser = 2001;
constexpr gid_t kGroup = 3001;
const std::string kAttemptsTemp = std::string(kAttempts) + "+";

class Limits : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("running a set-user-id program as another user needs root");
        install_driver();
    }

    static void install_driver()
    {
        std::string program = read_file(ORVEX_LIMITS_DRIVER);
        ASSERT_FALSE(program.empty());
        write_file(kDriver, program, 0755);
        ASSERT_EQ(::chown(kDriver, 0, 0), 0);
        ASSERT_EQ(::chmod(kDriver, 04755), 0);
    }
};

struct Limit {
    int resource;
    rlim_t soft, hard;
};

struct DriverRun {
    std::string out, err;
    int status = 0;
    std::string how() const
    {
        if (WIFSIGNALED(status))
            return std::string("killed by ") + strsignal(WTERMSIG(status));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "exit status " + std::to_string(WEXITSTATUS(status)) + ": " + err;
        // The answer, the file-size limit and SIGXFSZ; the rest is field().
        const size_t rest = out.find(" nofile=");
        return rest == std::string::npos ? out : out.substr(0, rest) + "\n";
    }
    // A field of the driver's line ("nofile", "errno"), or "".
    std::string field(const std::string &name) const
    {
        const size_t at = out.find(" " + name + "=");
        if (at == std::string::npos)
            return {};
        const size_t start = at + name.size() + 2;
        return out.substr(start, out.find_first_of(" \n", start) - start);
    }
    // The library's answer, or nullopt when the driver did not give one.
    std::optional<int> rc() const
    {
        int rc, euid;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "rc=%d euid=%d", &rc, &euid) != 2)
            return std::nullopt;
        return rc;
    }
};

// Runs the driver as kUser with `limits` set in the child before exec,
// passing it `inherited` open descriptors (3 and up) besides the standard
// three.
DriverRun run_driver(const std::vector<std::string> &args, const std::vector<Limit> &limits, int inherited = 0)
{
    int out[2], err[2];
    DriverRun run;
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Nothing but the three standard descriptors goes with it, whatever
        // the test program inherited: the limits count from there.
        close_range(3, ~0u, 0);
        for (int fd = 3; fd < 3 + inherited; ++fd)
            if (dup2(0, fd) != fd)
                _exit(124);
        signal(SIGXFSZ, SIG_DFL);
        if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0)
            _exit(126);
        for (const Limit &l : limits) {
            struct rlimit r{l.soft, l.hard};
            if (setrlimit(l.resource, &r) != 0)
                _exit(125);
        }
        std::vector<char *> argv{const_cast<char *>(kDriver)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kDriver, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    run.err = drain(err[0]);
    run.out = drain(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

TEST_F(Limits, TheDriverRunsAsRootForAnotherUser)
{
    DriverRun run = run_driver({"update", "root"}, {});
    EXPECT_EQ(run.how(), "rc=1 euid=0 fsize=inf/inf sigxfsz=clear\n")
        << "the set-user-id bit has no effect at " << kDriver;
    struct stat st;
    ASSERT_EQ(::stat(kAttempts, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// With a file-size limit the caller chose, a store write neither kills the
// process (SIGXFSZ) nor fails while the limit can be raised; where it
// cannot (--no-raise), the call reports -1 and the store is as it was.
// Either way the caller's limit and signal mask are as they were, and no
// SIGXFSZ is left waiting.
TEST_F(Limits, FileSizeLimitNeverKillsAndNeverStopsTheCount)
{
    std::string many;
    for (int i = 0; i < 50; ++i)
        many += count_line("user" + std::to_string(i), 1);
    struct Case {
        const char *what;
        std::string before;
        std::vector<std::string> args;
        std::vector<Limit> limits;
        std::string expected;
        std::string after; // the counter file afterwards
    };
    const rlim_t inf = RLIM_INFINITY;
    const bool root_may_raise = prctl(PR_CAPBSET_READ, CAP_SYS_RESOURCE) == 1;
    const Case cases[] = {
        {"first line, soft limit 0", "", {"update", "root"}, {{RLIMIT_FSIZE, 0, inf}}, "rc=1 euid=0 fsize=0/inf sigxfsz=clear\n",
         count_line("root", 1)},
        {"rewrite, soft limit 0", count_line("root", 3), {"update", "root"}, {{RLIMIT_FSIZE, 0, inf}},
         "rc=4 euid=0 fsize=0/inf sigxfsz=clear\n", count_line("root", 4)},
        {"rewrite, soft limit below the file's size", many + count_line("root", 3), {"update", "root"},
         {{RLIMIT_FSIZE, 100, inf}}, "rc=4 euid=0 fsize=100/inf sigxfsz=clear\n", many + count_line("root", 4)},
        // Where even root may not raise a hard limit (a container without
        // CAP_SYS_RESOURCE), this is the case below.
        {"rewrite, hard limit 0: root raises it", count_line("root", 3), {"update", "root"},
         {{RLIMIT_FSIZE, 0, 0}}, root_may_raise ? "rc=4 euid=0 fsize=0/0 sigxfsz=clear\n" : "rc=-1 euid=0 fsize=0/0 sigxfsz=clear\n",
         count_line("root", root_may_raise ? 4 : 3)},
        {"first line, hard limit 0 that cannot be raised", "", {"--no-raise", "update", "root"},
         {{RLIMIT_FSIZE, 0, 0}}, "rc=-1 euid=0 fsize=0/0 sigxfsz=clear\n", ""},
        {"rewrite, hard limit 0 that cannot be raised", count_line("root", 3), {"--no-raise", "update", "root"},
         {{RLIMIT_FSIZE, 0, 0}}, "rc=-1 euid=0 fsize=0/0 sigxfsz=clear\n", count_line("root", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        install_driver();
        write_file(kAttempts, c.before);
        DriverRun run = run_driver(c.args, c.limits);
        EXPECT_EQ(run.how(), c.expected) << run.err;
        EXPECT_EQ(read_file(kAttempts), c.after);
        EXPECT_FALSE(file_exists(kAttemptsTemp));
        if (c.expected.rfind("rc=-1", 0) == 0) {
            EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        }
    }
}

// preauth counts the attempt by appending one line to the user's records
// file: one write, whose guard lifts the file-size limit only when the
// write could reach it.  Below the line's end the limit is lifted (or,
// where it cannot be, the write fails with EFBIG and the attempt is not
// counted); at or past it nothing is changed.  No SIGXFSZ kills the
// program or is left waiting, and the limit is the caller's afterwards.
TEST_F(Limits, AppendingALineUnderAFileSizeLimit)
{
    // Attempts that ended: they count for nothing, and give the file a size.
    std::string before;
    for (int i = 1; i <= 8; ++i)
        before += key("root") + "|1700000000|+1." + std::to_string(i) + "\n" + key("root") + "|1700000000|-1." +
                  std::to_string(i) + "\n";
    const rlim_t size = before.size();
    const std::string path = records_file("root");
    struct Case {
        const char *what;
        bool raise_allowed;
        rlim_t soft, hard;
        int rc;
        bool grows; // the file holds the new line afterwards
    } cases[] = {
        {"soft limit at the file's size", true, size, RLIM_INFINITY, 1, true},
        {"soft limit within the line", true, size + 5, RLIM_INFINITY, 1, true},
        {"soft limit past the line", true, size + 4096, RLIM_INFINITY, 1, true},
        {"hard limit within the line, not to be raised", false, size + 5, size + 5, -1, false},
        {"hard limit past the line, not to be raised", false, size + 4096, size + 4096, 1, true},
    };
    auto text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        install_driver();
        ASSERT_EQ(::mkdir("/var/db/login-failures.d", 0700), 0);
        write_file(path, before);
        std::vector<std::string> args{"store-begin", "root"};
        if (!c.raise_allowed)
            args.insert(args.begin(), "--no-raise");
        DriverRun run = run_driver(args, {{RLIMIT_FSIZE, c.soft, c.hard}});
        EXPECT_EQ(run.how(), "rc=" + std::to_string(c.rc) + " euid=0 fsize=" + text(c.soft) + "/" + text(c.hard) +
                                 " sigxfsz=clear\n")
            << run.err;
        const std::string after = read_file(path);
        EXPECT_EQ(after.compare(0, before.size(), before), 0);
        if (c.grows) {
            EXPECT_GT(after.size(), before.size());
            EXPECT_EQ(after.back(), '\n');
        } else {
            EXPECT_LE(after.size(), static_cast<size_t>(c.hard)); // at most a torn piece, left out of every answer
            EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        }
    }
}

TEST_F(Limits, LockingAnAccountUnderAFileSizeLimit)
{
    DriverRun run = run_driver({"add", "root", "10"}, {{RLIMIT_FSIZE, 0, RLIM_INFINITY}});
    EXPECT_EQ(run.how(), "rc=0 euid=0 fsize=0/inf sigxfsz=clear\n");
    login_lock_record r{};
    EXPECT_EQ(login_lock_find("root", &r), 0);
}

// With few descriptors left, an update counts or reports -1; either way
// the next update (without the limit) counts on from the true count.  In
// the second store a copy-back was cut short: its complete temporary file
// holds the true count, which must not be passed over for want of a
// descriptor.
TEST_F(Limits, FewDescriptorsCountOrFail)
{
    struct Store {
        const char *what;
        std::string store, temp; // temp: the complete temporary file, if any
        int truth;
    } stores[] = {
        {"whole store", count_line("bob", 1) + count_line("root", 3), "", 3},
        {"copy-back cut short", "", count_line("bob", 1) + count_line("root", 7), 7},
    };
    for (const Store &s : stores) {
        // Below 4 the program cannot even load its libraries.
        for (rlim_t n = 4; n <= 12; ++n) {
            SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(n) + " descriptors");
            orvex::sandbox::clear_store();
            install_driver();
            write_file(kAttempts, s.store);
            if (!s.temp.empty())
                write_file(kAttemptsTemp, s.temp, 0700);
            DriverRun run = run_driver({"update", "root"}, {{RLIMIT_NOFILE, n, n}});
            std::optional<int> rc = run.rc();
            ASSERT_TRUE(rc) << run.how();
            EXPECT_TRUE(*rc == -1 || *rc == s.truth + 1) << run.how();
            const int counted = *rc == -1 ? s.truth : *rc;
            EXPECT_EQ(login_lock_attempts_update("root"), counted + 1);
        }
    }
}

// A caller's limit of open files from 3 to 10, soft alone or soft and
// hard, with or without a file-size limit of 0, before a set-user-id login
// program (which may or may not raise a hard limit): a locked user is never
// reported not locked, a failed login is counted or the call fails, and
// unlocking all clears every lock or none.  A call fails only with EMFILE
// (or EFBIG for a write), said in the log, and only where the limit really
// leaves fewer descriptors than the header says the call needs; the
// caller's limits are as they were afterwards.
//
// The stores are the longest paths of each call: a lock of root in force,
// or one that has run out beside a counter file whose copy-back was cut
// short (so recovery and a rewrite run while the lock file is held).
// Each call both through the exported function and as the PAM module and
// the tool make it, through the store's typed interface ("store-...":
// find answers 1 for not locked and -1 for "cannot tell" there).
TEST_F(Limits, FewDescriptorsNeverPassForNotLocked)
{
    const long now = static_cast<long>(time(nullptr));
    const std::string locked = lock_line("root", now - 60, now + 3600);
    const std::string expired = lock_line("root", now - 7200, now - 3600);
    const std::string counts = count_line("bob", 1) + count_line("root", 3);
    struct Operation {
        const char *what;
        std::vector<std::string> args;
        int need;                     // from the public header
        std::string locks, attempts;  // before
        std::string attempts_temp;    // a complete temporary file, if any
        bool writes;
    } operations[] = {
        {"find, locked", {"find", "root"}, LOGIN_LOCK_FDS_FIND, locked, counts, "", false},
        {"find, expired lock and a cut copy-back", {"find", "root"}, LOGIN_LOCK_FDS_FIND, expired, "", counts, true},
        {"update, locked", {"update", "root"}, LOGIN_LOCK_FDS_UPDATE, locked, counts, "", true},
        {"update, expired lock and a cut copy-back", {"update", "root"}, LOGIN_LOCK_FDS_UPDATE, expired, "", counts,
         true},
        {"clear-all, a cut copy-back", {"clear-all"}, LOGIN_LOCK_FDS_CLEAR_ALL, locked + lock_line("bob", now, now + 60),
         "", counts, true},
        {"typed find, locked", {"store-find", "root"}, LOGIN_LOCK_FDS_FIND, locked, counts, "", false},
        {"typed find, expired lock and a cut copy-back", {"store-find", "root"}, LOGIN_LOCK_FDS_FIND, expired, "",
         counts, true},
        {"typed update, expired lock and a cut copy-back", {"store-update", "root"}, LOGIN_LOCK_FDS_UPDATE, expired,
         "", counts, true},
        {"typed clear-all, a cut copy-back", {"store-clear-all"}, LOGIN_LOCK_FDS_CLEAR_ALL,
         locked + lock_line("bob", now, now + 60), "", counts, true},
    };
    // Where even root may not raise a hard limit (a container without
    // CAP_SYS_RESOURCE), a hard limit binds it too.
    const bool root_may_raise = prctl(PR_CAPBSET_READ, CAP_SYS_RESOURCE) == 1;
    for (const Operation &op : operations) {
        const bool typed = op.args[0].rfind("store-", 0) == 0;
        const std::string call = typed ? op.args[0].substr(6) : op.args[0];
        for (rlim_t n = 3; n <= 10; ++n) {
            for (bool hard : {false, true}) {
                for (bool no_file_size : {false, true}) {
                    for (bool may_raise : {true, false}) {
                        std::vector<Limit> limits{{RLIMIT_NOFILE, n, hard ? n : 4096}};
                        if (no_file_size)
                            limits.push_back({RLIMIT_FSIZE, 0, 0});
                        std::vector<std::string> args = op.args;
                        if (!may_raise)
                            args.insert(args.begin(), "--no-raise");
                        SCOPED_TRACE(std::string(op.what) + ", ulimit -n " + std::to_string(n) +
                                     (hard ? " (soft and hard)" : " (soft)") + (no_file_size ? ", ulimit -f 0" : "") +
                                     (may_raise ? "" : ", no raising of hard limits"));
                        orvex::sandbox::clear_store();
                        install_driver();
                        write_file(kLocks, op.locks);
                        write_file(kAttempts, op.attempts);
                        if (!op.attempts_temp.empty())
                            write_file(kAttemptsTemp, op.attempts_temp, 0700);
                        DriverRun run = run_driver(args, limits);
                        std::optional<int> rc = run.rc();
                        if (!rc) {
                            // The dynamic loader needs a descriptor of its own.
                            EXPECT_EQ(n, 3u) << run.how();
                            EXPECT_EQ(read_file(kLocks), op.locks);
                            continue;
                        }
                        // Where the call may not fail: its descriptors and
                        // file size can be had.
                        const bool raises_hard = may_raise && root_may_raise;
                        const bool fds_short = !raises_hard && hard && n < 3 + static_cast<rlim_t>(op.need);
                        const bool size_short = !raises_hard && no_file_size && op.writes;
                        const std::string error = run.field("errno");
                        // A failure for want of descriptors says so, with
                        // EMFILE; one for the file size fails the write (EFBIG,
                        // or EIO for a copy-back that recovery could not
                        // finish) and logs it.  No other may happen.
                        auto fair_failure = [&] {
                            if (fds_short && error == std::to_string(EMFILE) &&
                                run.err.find("Too many open files") != std::string::npos)
                                return true;
                            return size_short && (error == std::to_string(EFBIG) || error == std::to_string(EIO)) &&
                                   !run.err.empty();
                        };
                        if (call == "find" && op.locks == locked) {
                            // Locked: 0, or a failure that says so.
                            EXPECT_TRUE(*rc == 0 || (*rc == -1 && fair_failure() && error == std::to_string(EMFILE)))
                                << run.how() << run.err;
                            EXPECT_EQ(read_file(kLocks), op.locks);
                        } else if (call == "find") {
                            // Run out: not locked.  The lock and the count
                            // go, or the call failed and says so (what it
                            // could not drop stays, the count in its marked
                            // temporary file); bob's count is never lost.
                            // The typed answer "cannot tell" only for a
                            // failure that says why.
                            if (typed)
                                EXPECT_TRUE(*rc == 1 || (*rc == -1 && fair_failure())) << run.how() << run.err;
                            else
                                EXPECT_EQ(*rc, -1);
                            if (!read_file(kLocks).empty() || read_file(kAttempts) != count_line("bob", 1)) {
                                EXPECT_FALSE(run.err.empty());
                                EXPECT_TRUE(fds_short || size_short) << run.how() << run.err;
                            }
                            EXPECT_EQ(login_lock_attempts_update("bob"), 2);
                        } else if (call == "update") {
                            const int before = op.locks == locked ? 3 : 0; // a run-out lock starts anew
                            if (*rc >= 0) {
                                EXPECT_EQ(*rc, before + 1);
                                EXPECT_EQ(login_lock_attempts_update("root"), before + 2);
                            } else {
                                EXPECT_TRUE(fair_failure()) << run.how() << run.err;
                                // Nothing lost: the count goes on from where
                                // it stood (or afresh, if the run-out lock went).
                                const int next = login_lock_attempts_update("root");
                                EXPECT_TRUE(next == 4 || next == 1) << next;
                            }
                        } else { // clear-all
                            if (*rc == 0) {
                                EXPECT_EQ(read_file(kLocks), "");
                                // The counts go too, unless the file size
                                // stopped that (which the call does not report).
                                if (!size_short) {
                                    EXPECT_EQ(login_lock_attempts_update("root"), 1);
                                }
                            } else {
                                EXPECT_TRUE(fair_failure()) << run.how() << run.err;
                                login_lock_record r{};
                                EXPECT_EQ(login_lock_find("root", &r), 0) << "a lock lost without being cleared";
                            }
                        }
                        // The caller's limit of open files is as it was.
                        EXPECT_EQ(run.field("nofile"), std::to_string(n) + "/" + std::to_string(hard ? n : 4096));
                    }
                }
            }
        }
    }
}

// The limit of open files is raised only when a descriptor is refused:
// a soft limit that leaves exactly 0, 1 or 2 descriptors free at the call
// (a hard one well above) changes nothing of any answer, whichever of the
// store's descriptors is the first refused.  Each call answers and leaves
// the store as it does under a high limit, and leaves the caller's limit
// as it was.  The stores are the longest paths of each call, as above.
TEST_F(Limits, FewFreeDescriptorsAnswerAsManyDo)
{
    const long now = static_cast<long>(time(nullptr));
    const std::string locked = lock_line("root", now - 60, now + 3600);
    const std::string expired = lock_line("root", now - 7200, now - 3600);
    const std::string counts = count_line("bob", 1) + count_line("root", 3);
    struct Operation {
        std::vector<std::string> args;
        std::string locks, attempts, attempts_temp;
    } operations[] = {
        {{"find", "root"}, locked, counts, ""},
        {{"find", "root"}, expired, "", counts},
        {{"update", "root"}, locked, counts, ""},
        {{"update", "root"}, expired, "", counts},
        {{"clear-all"}, locked + lock_line("bob", now, now + 60), "", counts},
        {{"store-find", "root"}, expired, "", counts},
        {{"store-update", "root"}, expired, "", counts},
        {{"store-clear-all"}, locked + lock_line("bob", now, now + 60), "", counts},
    };
    auto run = [&](const Operation &op, std::vector<std::string> args) {
        orvex::sandbox::clear_store();
        install_driver();
        write_file(kLocks, op.locks);
        write_file(kAttempts, op.attempts);
        if (!op.attempts_temp.empty())
            write_file(kAttemptsTemp, op.attempts_temp, 0700);
        args.insert(args.end(), op.args.begin(), op.args.end());
        DriverRun r = run_driver(args, {{RLIMIT_NOFILE, 4096, 4096}});
        return std::make_tuple(r, read_file(kLocks), read_file(kAttempts), file_exists(kAttemptsTemp));
    };
    for (const Operation &op : operations) {
        const auto [many, locks_after, attempts_after, temp_after] = run(op, {"--no-raise"});
        ASSERT_TRUE(many.rc()) << many.how();
        for (int free_slots : {0, 1, 2}) {
            SCOPED_TRACE(op.args[0] + (op.attempts_temp.empty() ? "" : ", a cut copy-back") + ", " +
                         std::to_string(free_slots) + " free at the call");
            const auto [few, locks, attempts, temp] = run(op, {"--no-raise", "--free", std::to_string(free_slots)});
            ASSERT_TRUE(few.rc()) << few.how();
            EXPECT_EQ(*few.rc(), *many.rc()) << few.err;
            EXPECT_EQ(few.err, many.err);
            EXPECT_EQ(locks, locks_after);
            EXPECT_EQ(attempts, attempts_after);
            EXPECT_EQ(temp, temp_after);
            EXPECT_EQ(few.field("nofile"), std::to_string(3 + free_slots) + "/4096");
        }
    }
}

// A caller may pass on many open descriptors across exec and set the
// limit just above them: the library counts the free slots, not the limit.
// A hundred descriptors, so that the count spans more than one look at
// the table.  The limit is raised only when a descriptor is refused: a
// lookup that holds one descriptor fits in the one slot left, a lookup
// that first completes a copy-back of the lock file cut short (the store,
// its temporary file and both ends of the copy) needs its room, and fails
// with EMFILE where the hard limit denies it.  Through the exported
// function and the typed interface.
TEST_F(Limits, InheritedDescriptorsAreCountedAsTaken)
{
    const int inherited = 100;
    const rlim_t base = 3 + inherited, need = LOGIN_LOCK_FDS_FIND;
    const long now = static_cast<long>(time(nullptr));
    const std::string locked = lock_line("root", now - 60, now + 3600);
    const std::string locks_temp = std::string(kLocks) + "+";
    struct Case {
        const char *what;
        rlim_t soft, hard;
        bool raise_allowed;
        bool cut_copy_back;
        int rc;
    } cases[] = {
        {"one free slot (the loader needs it), the soft limit raised", base + 1, 4096, true, false, 0},
        {"one free slot, the soft limit raised, a cut copy-back", base + 1, 4096, true, true, 0},
        {"exactly the need, a cut copy-back", base + need, base + need, false, true, 0},
        {"one free slot, hard limit bound", base + 1, base + 1, false, false, 0},
        {"one free slot, hard limit bound, a cut copy-back", base + 1, base + 1, false, true, -1},
    };
    for (const char *find : {"find", "store-find"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(find) + ", " + c.what);
            orvex::sandbox::clear_store();
            install_driver();
            write_file(kLocks, c.cut_copy_back ? lock_line("bob", now - 60, now + 3600) + locked : locked);
            if (c.cut_copy_back)
                write_file(locks_temp, locked, 0700); // complete: bob's lock has gone
            std::vector<std::string> args{find, "root"};
            if (!c.raise_allowed)
                args.insert(args.begin(), "--no-raise");
            DriverRun run = run_driver(args, {{RLIMIT_NOFILE, c.soft, c.hard}}, inherited);
            ASSERT_TRUE(run.rc()) << run.how();
            EXPECT_EQ(*run.rc(), c.rc) << run.err;
            if (c.rc != 0) {
                EXPECT_EQ(run.field("errno"), std::to_string(EMFILE));
                EXPECT_NE(run.err.find("Too many open files"), std::string::npos) << run.err;
                EXPECT_EQ(read_file(locks_temp), locked); // kept for the next opener to complete
            } else if (c.cut_copy_back) {
                EXPECT_EQ(read_file(kLocks), locked);
                EXPECT_FALSE(file_exists(locks_temp));
            }
            EXPECT_EQ(run.field("nofile"), std::to_string(c.soft) + "/" + std::to_string(c.hard));
        }
    }
}

} // namespace
