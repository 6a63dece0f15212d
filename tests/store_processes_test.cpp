// store_processes_test.cpp - many processes on one store at once.
#include "orvex-ui-util.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::test;

namespace {

// Sets several forked children calling the login-lock functions on the same store files at once,
// then has the parent read those files once the children have been waited for. Children answer by
// exit status, because a failed test macro would be recorded only in their own copy of memory. The
// parent then checks that no count was lost, no line was torn, no temporary file remained and no
// user has two lines.
class Processes : public SandboxTest {};

// Runs `body(i)` in `n` child processes at once; true when all exit 0.
template <typename F> bool run_children(int n, F body)
{
    // All children are started before the first wait; waiting inside the fork loop would run them
    // one after another.
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        // The child leaves through _exit, so it neither returns into the test runner nor flushes
        // output buffers inherited from the parent.
        if (pid == 0)
            _exit(body(i));
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// Every line whole: newline-terminated and of the form key|number(|number).
void expect_well_formed(const std::string &content, int fields)
{
    // Returning here also protects the loop below: without a final newline, find gives npos, and
    // npos + 1 wraps to 0 and starts again for ever.
    ASSERT_TRUE(content.empty() || content.back() == '\n') << content;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        std::string line = content.substr(start, nl - start);
        start = nl + 1;
        size_t bars = std::count(line.begin(), line.end(), '|');
        EXPECT_EQ(bars, static_cast<size_t>(fields - 1)) << line;
        // The key is left out because it holds more than digits; a line without a bar gives npos +
        // 1 = 0 and is tested whole.
        std::string rest = line.substr(line.find('|') + 1);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(c) || c == '|' || c == '-'; })) << line;
    }
}

bool temp_files_left()
{
    bool found = false;
    DIR *d = opendir("/var/db");
    while (struct dirent *e = readdir(d))
        found |= std::string(e->d_name).back() == '+';
    closedir(d);
    return found;
}

} // namespace

TEST_F(Processes, CountsAreExact)
{
    ASSERT_TRUE(run_children(8, [](int i) {
        for (int n = 0; n < 200; ++n) {
            if (login_lock_attempts_update("root") < 1)
                return 1;
            if (i % 2 == 0 && login_lock_attempts_update("bob") < 1)
                return 1;
        }
        return 0;
    }));
    // Eight children count root 200 times each, which makes 1600, and the four with even i also
    // count bob, which makes 800; a lost update leaves a total too small.
    EXPECT_EQ(read_file(kAttempts), count_line("root", 1600) + count_line("bob", 800));
    EXPECT_FALSE(temp_files_left());
}

TEST_F(Processes, MixedOperationsKeepBothFilesWellFormed)
{
    const std::vector<std::string> users = {"root", "bob", "eve", "carol", "a", "ab"};
    ASSERT_TRUE(run_children(8, [&](int i) {
        std::mt19937 rng(1234 + i);
        for (int n = 0; n < 150; ++n) {
            const char *user = users[rng() % users.size()].c_str();
            login_lock_record r{};
            switch (rng() % 6) {
            case 0:
                if (login_lock_add(static_cast<int32_t>(rng() % 3) - 1, user) < 0)
                    return 1;
                break;
            case 1:
                // The result is ignored, since another child may add or clear the lock at any
                // moment; the call still matters, because finding an expired lock rewrites the
                // files.
                login_lock_find(user, &r);
                break;
            case 2:
                if (login_lock_attempts_update(user) < 1)
                    return 1;
                break;
            case 3:
                if (login_lock_clear(user) < 0)
                    return 1;
                break;
            case 4:
                login_lock_count();
                login_lock_is_expired_by_user(user);
                break;
            default:
                if (rng() % 8 == 0 && login_lock_clear_all() < 0)
                    return 1;
                break;
            }
        }
        return 0;
    }));
    expect_well_formed(read_file(kLocks), 3);
    expect_well_formed(read_file(kAttempts), 2);
    EXPECT_FALSE(temp_files_left());
    // Every counter line names one of the users, once.
    std::map<std::string, int> seen;
    const std::string counts = read_file(kAttempts);
    for (size_t s = 0; s < counts.size();) {
        size_t nl = counts.find('\n', s);
        ++seen[counts.substr(s, counts.find('|', s) - s)];
        s = nl + 1;
    }
    for (auto &[k, n] : seen)
        EXPECT_EQ(n, 1) << k;
}

namespace {

// The lines of `user` in the lock file.
int lock_lines_of(const std::string &user)
{
    // The key keeps its bar, so that a longer name starting alike cannot match.
    const std::string content = read_file(kLocks), key = lock_line(user, 0, 0).substr(0, lock_line(user, 0, 0).find('|') + 1);
    int n = 0;
    for (size_t at = 0; at < content.size(); at = content.find('\n', at) + 1) {
        n += content.compare(at, key.size(), key) == 0;
        // After a last line without a newline, the loop's step would be npos + 1 = 0 and begin
        // again.
        if (content.find('\n', at) == std::string::npos)
            break;
    }
    return n;
}

} // namespace

// An operator's day-long lock beside a login's failure at deny 1, started
// at one moment: the test for a lock in force and the new line are one
// hold of the lock file, so the user never ends with two lock lines.
TEST_F(Processes, RacingLocksNeverGiveAUserTwoLines)
{
    constexpr int kRounds = 1000;
    int doubled = 0;
    // Stopping at the first bad round keeps its lock file for the message at the end.
    for (int round = 0; round < kRounds && doubled == 0; ++round) {
        orvex::sandbox::clear_store();
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = fork();
            // The read gives 0 only once no process holds the write end, so each child first
            // closes its own copy.
            if (pids[i] == 0) {
                ::close(go[1]);
                char c;
                if (::read(go[0], &c, 1) != 0) // both start when the pipe closes
                    _exit(1);
                if (i == 0)
                    _exit(login_lock_add(1440, "alice") == 0 ? 0 : 1);
                // A login's failure at deny 1: count, then lock.
                _exit(login_lock_attempts_update("alice") >= 1 && login_lock_add(0, "alice") == 0 ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        doubled += lock_lines_of("alice") != 1;
    }
    EXPECT_EQ(doubled, 0) << read_file(kLocks);
}
