// pam_processes_test.cpp - many logins failing at once through real PAM:
// every failure is counted, from a store that does not exist yet.
#include "pam_stack.h"
#include "store_lines.h"

#include <algorithm>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

TEST_F(PamTest, EightProcessesCountEveryOneOfTheirFailures)
{
    constexpr int kProcesses = 8, kFailures = 200;
    login_service("login", "deny=1000000");
    ASSERT_FALSE(file_exists(kAttempts));
    Result r = driver({"--password", kWrong, "--processes", std::to_string(kProcesses), "--authenticate",
                       std::to_string(kFailures)},
                      "login", "alice");
    const std::vector<int> codes = r.codes();
    ASSERT_EQ(codes.size(), size_t{kProcesses * kFailures}) << r.out.substr(0, 2000);
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kAuthErr; }));
    EXPECT_EQ(read_file(kAttempts), count_line("alice", kProcesses * kFailures));
    EXPECT_FALSE(file_exists(kLocks));
}

} // namespace
