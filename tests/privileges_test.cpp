// privileges_test.cpp - switching identities for real, as root inside the
// sandbox.  Each case runs in a child process, so the test program keeps
// its own identity; the child reports the results of its calls and its
// identity afterwards (getresuid, getresgid, getgroups), and the parent
// compares that with the expected text.
#include "child_output.h"
#include "orvex-ui-util.h"
#include "real_root.h"
#include "store_fixture.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The test users: the ten fields of the target's password file, and the
// groups that initgroups finds for them.
constexpr const char *kMasterPasswd =
    "root:*:0:0::0:0:Charlie &:/root:/bin/sh\n"
    "alice:*:2001:3001::0:0:Alice:/home/alice:/bin/sh\n"
    "bob:*:2002:3002::0:0:Bob:/home/bob:/bin/sh\n"
    "carol:*:2003:0::0:0:Carol, in group 0:/home/carol:/bin/sh\n";
constexpr const char *kGroup =
    "wheel:*:0:\n"
    "alice:*:3001:\n"
    "bob:*:3002:\n"
    "staff:*:3100:alice,bob\n"
    "admins:*:3200:root,alice\n"
    "shadow:*:42:\n";
// A file that only root and the group shadow may read, like /etc/shadow.
constexpr const char *kShadowLike = "/etc/orvex-shadow";

std::string identity()
{
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    std::sort(groups.begin(), groups.end());
    std::ostringstream out;
    out << "uid=" << ru << "/" << eu << "/" << su << " gid=" << rg << "/" << eg << "/" << sg << " groups=";
    for (size_t i = 0; i < groups.size(); ++i)
        out << (i ? "," : "") << groups[i];
    return out.str();
}

// Runs `steps` in a child that starts as root with the supplementary groups
// `start_groups`, and returns "rc=<results> <identity>" as the child saw it.
std::string in_child(const std::vector<gid_t> &start_groups, const std::function<std::string()> &steps)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report = "setgroups failed";
        if (setgroups(start_groups.size(), start_groups.data()) == 0) {
            std::string results = steps(); // before the identity is read
            report = "rc=" + results + " " + identity();
        }
        ssize_t n = write(fds[1], report.data(), report.size());
        _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string report = orvex::test::drain(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (child failed)";
    return report;
}

class Privileges : public orvex::test::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("privilege switching needs root");
        ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd", kMasterPasswd));
        ASSERT_TRUE(orvex::sandbox::write_etc("group", kGroup));
        ASSERT_TRUE(orvex::sandbox::write_etc("orvex-shadow", "secret\n"));
        ASSERT_EQ(chown(kShadowLike, 0, 42), 0);
        ASSERT_EQ(chmod(kShadowLike, 0640), 0);
    }
};

// The results of a sequence of calls, as "1,0,...".
std::string calls(std::initializer_list<std::function<int()>> steps)
{
    std::string out;
    for (const auto &step : steps)
        out += (out.empty() ? "" : ",") + std::to_string(step());
    return out;
}

auto user(const char *name) { return [name] { return privileges_become_user(name); }; }
auto realuser(const char *name) { return [name] { return privileges_become_realuser(name); }; }
auto root() { return [] { return privileges_become_root(); }; }
// 1 when the root-group-only file can be read now, 0 when not.
auto reads_shadow()
{
    return [] {
        int fd = open(kShadowLike, O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0 ? 1 : 0;
    };
}

TEST_F(Privileges, Switches)
{
    struct Case {
        const char *what;
        std::vector<gid_t> start_groups;
        std::function<std::string()> steps;
        const char *expected;
    };
    const Case cases[] = {
        {"effective ids and groups of a user; real and saved stay root",
         {0, 4444}, [] { return calls({user("alice")}); },
         "rc=1 uid=0/2001/0 gid=0/3001/0 groups=3001,3100,3200"},
        {"root taken back, with root's groups",
         {4444}, [] { return calls({user("alice"), root()}); },
         "rc=1,1 uid=0/0/0 gid=0/0/0 groups=0,3200"},
        {"a user in the current group: the group id stays, the caller's groups go with root",
         {0, 42, 4444}, [] { return calls({reads_shadow(), user("carol"), reads_shadow()}); },
         "rc=1,1,0 uid=0/2003/0 gid=0/0/0 groups=0"},
        {"the user already in place: nothing changes",
         {4444}, [] { return calls({user("root")}); },
         "rc=1 uid=0/0/0 gid=0/0/0 groups=4444"},
        {"unknown users: nothing changes",
         {4444}, [] { return calls({user("nobody-here"), realuser("nobody-here")}); },
         "rc=0,0 uid=0/0/0 gid=0/0/0 groups=4444"},
        {"for good: real, effective and saved ids; root cannot be taken back",
         {4444}, [] { return calls({realuser("bob"), root()}); },
         "rc=1,0 uid=2002/2002/2002 gid=3002/3002/3002 groups=3002,3100"},
        {"another user's groups cannot be set without root: nothing changes",
         {4444}, [] { return calls({user("alice"), user("bob"), realuser("bob")}); },
         "rc=1,0,0 uid=0/2001/0 gid=0/3001/0 groups=3001,3100,3200"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(in_child(c.start_groups, c.steps), c.expected) << c.what;
    // The test program itself kept its identity.
    EXPECT_EQ(geteuid(), 0u);
}

// A failing step leaves errno as the failing call set it.
TEST_F(Privileges, FailureLeavesErrno)
{
    std::string seen = in_child({4444}, [] {
        privileges_become_realuser("bob");
        errno = 0;
        int rc = privileges_become_root();
        return std::to_string(rc) + (errno == EPERM ? " EPERM" : " errno " + std::to_string(errno));
    });
    EXPECT_EQ(seen.substr(0, seen.find(" uid=")), "rc=0 EPERM");
}

} // namespace
