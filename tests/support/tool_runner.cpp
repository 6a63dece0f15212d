// tool_runner.cpp - running ui-util as a child process (tool_runner.h).
#include "tool_runner.h"

#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

// Forks, points the child's output at two pipes and executes the tool, while the parent drains
// both pipes together until each reports its end, and only then reaps the child. Reading them one
// after the other could hang: a child blocked on a full stderr pipe would never close its stdout.
Result run_tool(const std::vector<std::string> &args, const RunOptions &opts)
{
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends when the tool starts; the copies dup2() makes on
    // 1 and 2 don't inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], 1);
        // The file takes the pipe's place as stdout, so Result::out stays empty. Without O_CREAT
        // the path must already exist.
        if (!opts.stdout_path.empty()) {
            int fd = open(opts.stdout_path.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(124);
        }
        dup2(err[1], 2);
        for (const auto &[name, value] : opts.env)
            setenv(name.c_str(), value.c_str(), 1);
        // Without these the process is root that ignores file modes; the
        // bounding set keeps them out of the program that is executed.
        if (opts.drop_file_privileges &&
            (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(125);
        std::vector<char *> argv{const_cast<char *>(ORVEX_UI_UTIL_TOOL)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(ORVEX_UI_UTIL_TOOL, argv.data());
        // The caller sees a failed setup as an ordinary exit status: 124 for the stdout file, 125
        // for the capabilities, 126 for the exec.
        _exit(126);
    }
    // While the parent held these write ends, read() would never return 0 and the loop below would
    // not end.
    close(out[1]);
    close(err[1]);
    Result r;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with nothing left in it may report POLLHUP without POLLIN, and still
            // needs the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll() skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A tool killed by a signal gives -1, which no exit status can equal.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "exit status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

int64_t now() { return ::time(nullptr); }

void ToolTest::SetUp()
{
    SandboxTest::SetUp();
    // The accounts whose failed logins the tests record: fail takes only a
    // user the password database knows, as a login program does.
    std::string passwd = read_file("/etc/passwd");
    uid_t uid = 1500;
    // The newline and colon make the match a whole name: "bob" is not found in "\nbobby:". Only
    // added accounts use up a uid, from 1500 on.
    for (const char *name : kToolAccounts)
        if (passwd.find(std::string("\n") + name + ":") == std::string::npos)
            passwd += std::string(name) + ":x:" + std::to_string(uid++) + ":1500::/nonexistent:/usr/sbin/nologin\n";
    ASSERT_TRUE(orvex::sandbox::write_etc("passwd", passwd));
    // The process id keeps test programs running side by side apart. An old file must go because
    // the capture appends.
    capture_ = std::filesystem::temp_directory_path() / ("ui-util-syslog-" + std::to_string(getpid()));
    std::filesystem::remove(capture_);
}

void ToolTest::TearDown()
{
    std::filesystem::remove(capture_);
    SandboxTest::TearDown();
}

Result ToolTest::run(const std::vector<std::string> &args, RunOptions opts) const
{
    const char *asan = getenv("ASAN_OPTIONS");
    // Options already set are kept: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    opts.env.insert({{"LD_PRELOAD", ORVEX_SYSLOG_CAPTURE},
                     {"ORVEX_SYSLOG_CAPTURE", capture_.string()},
                     // The stand-in comes before the sanitizer's runtime.
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
    return run_tool(args, opts);
}

void ToolTest::expect_help(std::span<const HelpCase> cases) const
{
    for (const HelpCase &c : cases) {
        Result r = run(c.args);
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.substr(0, c.usage.size()), c.usage) << r;
        for (const std::string &m : c.mention)
            EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r;
        EXPECT_EQ(r.err, "");
    }
    // SetUp() emptied the store, so a lock file here would come from one of the help calls.
    EXPECT_FALSE(file_exists(kLocks));
}

void ToolTest::expect_usage_errors(std::span<const std::vector<std::string>> cases) const
{
    for (const auto &args : cases) {
        Result r = run(args);
        std::string line;
        // Quotes make an empty argument visible in the trace: {"add", ""} reads 'add' ''.
        for (const std::string &a : args)
            line += " '" + a + "'";
        SCOPED_TRACE(line);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("ui-util"), std::string::npos) << r;
    }
    EXPECT_FALSE(file_exists(kLocks));
    EXPECT_FALSE(file_exists(kAttempts));
}

} // namespace orvex::test
