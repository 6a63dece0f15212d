// tool_runner.h - running the admin tool ui-util as a program from inside
// a test's sandbox (its children share the sandbox's /var/db and /etc),
// with the system log replaced by a recording stand-in.
#ifndef ORVEX_TEST_TOOL_RUNNER_H
#define ORVEX_TEST_TOOL_RUNNER_H

#include "store_fixture.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace orvex::test {

struct Result {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> env; // set in the child
    bool drop_file_privileges = false;      // run without CAP_DAC_OVERRIDE / _READ_SEARCH
    std::string stdout_path;                // standard output to this file instead of the pipe
};

// Runs the built tool with `args`, collecting its standard output and
// standard error.
Result run_tool(const std::vector<std::string> &args, const RunOptions &opts = {});

std::ostream &operator<<(std::ostream &os, const Result &r);

int64_t now();

// An unlock time well in the future: 2033-05-18T03:33:20Z.
inline constexpr int64_t kFuture = 2000000000;

// A help text and what it must say.
struct HelpCase {
    std::vector<std::string> args;
    std::string usage;                // its first line
    std::vector<std::string> mention; // words it must name
};

// The accounts that ToolTest adds to the sandbox's /etc/passwd.
inline constexpr const char *kToolAccounts[] = {"alice", "bob", "carol", "dave", "erin", "eve", "gina", "hal",
                                                "jo", "lock", "back\\slash", "rlo\xe2\x80\xaegnp.exe"};

// Every run of the tool has the system log replaced by a preloaded stand-in
// that records what reaches it, so that no test event reaches the
// machine's log and the tests can see what would.
class ToolTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Result run(const std::vector<std::string> &args, RunOptions opts = {}) const;
    std::string logged() const { return read_file(capture_.string()); }

    // Each case prints its help on standard output and exits 0.
    void expect_help(std::span<const HelpCase> cases) const;
    // Each command line is a usage error: exit status 2, a message naming
    // the tool on standard error, nothing on standard output, no store.
    void expect_usage_errors(std::span<const std::vector<std::string>> cases) const;
    void forget_log() const { std::filesystem::remove(capture_); }

    std::filesystem::path capture_;
};

} // namespace orvex::test

#endif
