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
        if (IsSkipped())
            return;
        if (std::string why = why_not_real_root("running a set-user-id program as another user needs root");
            !why.empty())
            GTEST_SKIP() << why;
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
        return out;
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

// Runs the driver as kUser with `limits` set in the child before exec.
DriverRun run_driver(const std::vector<std::string> &args, const std::vector<Limit> &limits)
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

} // namespace
