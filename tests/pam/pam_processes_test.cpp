// pam_processes_test.cpp - many logins at once through real PAM: every
// failure is counted, from a store that does not exist yet; logins held at
// the prompt stay counted through a good login and an interval, and those
// given up there age out.
#include "pam_stack.h"
#include "store_lines.h"

#include <algorithm>
#include <csignal>
#include <future>
#include <map>
#include <sstream>
#include <unistd.h>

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

namespace {

// The attempts of `user` in flight (begun, neither ended nor given up), as
// his records file holds them: the processes of each.
std::vector<pid_t> in_flight(const std::string &user)
{
    std::map<std::string, bool> open; // PID.SEQ -> still open
    std::istringstream in(read_file(records_file(user)));
    const std::string k = key(user) + "|";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(k, 0) != 0)
            continue;
        const size_t bar = line.find('|', k.size());
        if (bar == std::string::npos || bar + 1 >= line.size())
            continue;
        const char mark = line[bar + 1];
        const std::string id = line.substr(bar + 2);
        if (mark == '+')
            open[id] = true;
        else if (mark == '-' || mark == '~')
            open[id] = false;
    }
    std::vector<pid_t> pids;
    for (const auto &[id, is_open] : open)
        if (is_open)
            pids.push_back(static_cast<pid_t>(std::stol(id.substr(0, id.find('.')))));
    return pids;
}

// Waits (up to 20 s) until `n` logins of `user` are held in their password test.
bool held(const std::string &user, size_t n)
{
    for (int i = 0; i < 2000; ++i) {
        if (in_flight(user).size() >= n)
            return true;
        ::usleep(10000);
    }
    return false;
}

// Two logins of alice held at the prompt, then her own good login: it
// forgets the failures before it, never the two in flight, which end as
// failures of their own.  From her login on, at most deny passwords are
// tested, those two included.
TEST_F(PamTest, AGoodLoginLeavesTheAttemptsInFlightCounted)
{
    counted_service("held", "deny=3", 2000);
    counted_service("login", "deny=3");
    auto wrong_held = [&] { return driver({"--password", kWrong, "--authenticate", "1"}, "held", "alice"); };
    auto first = std::async(std::launch::async, wrong_held), second = std::async(std::launch::async, wrong_held);
    ASSERT_TRUE(held("alice", 2));
    const Result good = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice");
    EXPECT_EQ(good.codes(), std::vector<int>{kSuccess}) << good.out;
    int after = tested(first.get()) + tested(second.get());
    EXPECT_EQ(after, 2);
    EXPECT_EQ(stored_count("alice"), 2) << "the two in flight were forgotten by the good login";
    for (int i = 0; i < 5; ++i)
        after += tested(driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice"));
    EXPECT_EQ(after, 3);
    EXPECT_TRUE(file_exists(kLocks));
}

// A lock made while a good password is being tested refuses the login in
// authsucc; the attempt that preauth counted ends with its handle (given
// up, so counted), and never stays open in her records for the rest of
// the process.
TEST_F(PamTest, AnAttemptThatALockRefusesInAuthsuccEndsWithItsHandle)
{
    counted_service("held", "deny=3", 2000);
    auto right_held = std::async(std::launch::async, [&] {
        return driver({"--password", kPassword, "--authenticate", "1"}, "held", "alice");
    });
    ASSERT_TRUE(held("alice", 1));
    const long now = static_cast<long>(time(nullptr));
    write_file(kLocks, lock_line("alice", now, now + 3600));
    const Result r = right_held.get();
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
    EXPECT_EQ(tested(r), 1);
    EXPECT_TRUE(in_flight("alice").empty()) << read_file(records_file("alice"));
}

// With fail_interval, an attempt in flight is never subtracted, however
// long it has been under way: within one interval at most deny passwords.
TEST_F(PamTest, WithFailIntervalAnAttemptInFlightIsNeverSubtracted)
{
    const long t = 1767268800; // 2026-01-01T12:00:00Z
    counted_service("held", "deny=3 fail_interval=5", 2000);
    counted_service("login", "deny=3 fail_interval=5");
    auto wrong_held = [&] { return driver({"--password", kWrong, "--authenticate", "1"}, "held", "alice", t); };
    auto first = std::async(std::launch::async, wrong_held), second = std::async(std::launch::async, wrong_held);
    ASSERT_TRUE(held("alice", 2));
    // 100 seconds later by the clock: the two are still in flight.
    int tested_now = 0;
    for (int i = 0; i < 4; ++i)
        tested_now += tested(driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", t + 100));
    EXPECT_EQ(tested_now, 1);
    EXPECT_EQ(tested(first.get()) + tested(second.get()) + tested_now, 3);
}

// Attempts given up at the prompt (their processes killed) count as
// failures from their own time, and with fail_interval they age out as
// failures do: three of them do not lock the owner's next login.
TEST_F(PamTest, AttemptsGivenUpAtThePromptAgeOut)
{
    const long t = 1767268800;
    counted_service("held", "deny=3 fail_interval=5", 20000);
    counted_service("login", "deny=3 fail_interval=5");
    std::vector<std::future<Result>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [&] {
            return driver({"--password", kWrong, "--authenticate", "1"}, "held", "alice", t);
        }));
    ASSERT_TRUE(held("alice", 3));
    for (pid_t pid : in_flight("alice"))
        ::kill(pid, SIGKILL);
    for (auto &r : runs)
        r.get();
    EXPECT_EQ(driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", t + 6).codes(),
              std::vector<int>{kSuccess});
    // Within the interval the three given up count: a fourth is refused.
    for (int i = 0; i < 3; ++i)
        runs[static_cast<size_t>(i)] = std::async(std::launch::async, [&] {
            return driver({"--password", kWrong, "--authenticate", "1"}, "held", "alice", t + 10);
        });
    ASSERT_TRUE(held("alice", 3));
    for (pid_t pid : in_flight("alice"))
        ::kill(pid, SIGKILL);
    for (auto &r : runs)
        r.get();
    const Result refused = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", t + 11);
    EXPECT_EQ(refused.codes(), std::vector<int>{kAuthErr}) << refused.out;
    EXPECT_EQ(tested(refused), 0);
}

} // namespace
