// store_kill_test.cpp - processes killed at random moments while they
// change the store, SIGKILL and SIGTERM alike: the next caller always finds
// both files whole, each user's lines as before or after the operation the
// dead process was running.
#include "orvex-ui-util.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::test;

namespace {

class Kill : public SandboxTest {};

const std::vector<std::string> kUsers = {"root", "bob", "eve", "carol"};

// The operations of the stream, by index: user i % 4 is failed, locked,
// failed again, then unlocked, round after round.
enum class Step { fail, lock, unlock };

Step step_of(long i) { return std::array{Step::fail, Step::lock, Step::fail, Step::unlock}[(i / 4) % 4]; }
const std::string &user_of(long i) { return kUsers[static_cast<size_t>(i % 4)]; }

struct Model {
    std::map<std::string, int> count;
    std::map<std::string, bool> locked;

    void apply(long i)
    {
        const std::string &u = user_of(i);
        switch (step_of(i)) {
        case Step::fail:
            ++count[u];
            break;
        case Step::lock:
            locked[u] = true;
            break;
        case Step::unlock:
            count[u] = 0;
            locked[u] = false;
            break;
        }
    }
};

void run(long i)
{
    const char *u = user_of(i).c_str();
    switch (step_of(i)) {
    case Step::fail:
        login_lock_attempts_update(u);
        break;
    case Step::lock:
        login_lock_add(60, u);
        break;
    case Step::unlock:
        login_lock_clear(u);
        break;
    }
}

// What the files say of each user; false when a line is not whole.
bool parse(const std::string &locks, const std::string &attempts, Model &m, std::string &why)
{
    auto lines = [](const std::string &text, std::vector<std::string> &out) {
        if (!text.empty() && text.back() != '\n')
            return false;
        for (size_t s = 0; s < text.size();) {
            size_t nl = text.find('\n', s);
            out.push_back(text.substr(s, nl - s));
            s = nl + 1;
        }
        return true;
    };
    std::vector<std::string> l, a;
    if (!lines(locks, l) || !lines(attempts, a)) {
        why = "a file does not end with a newline";
        return false;
    }
    std::map<std::string, std::string> by_key;
    for (const std::string &u : kUsers)
        by_key[key(u)] = u;
    for (const std::string &line : l) {
        size_t bar = line.find('|');
        if (bar == std::string::npos || !by_key.count(line.substr(0, bar)) ||
            std::count(line.begin(), line.end(), '|') != 2) {
            why = "bad lock line: " + line;
            return false;
        }
        const std::string &u = by_key[line.substr(0, bar)];
        if (m.locked[u]) {
            why = "two lock lines for " + u;
            return false;
        }
        m.locked[u] = true;
    }
    for (const std::string &line : a) {
        size_t bar = line.find('|');
        if (bar == std::string::npos || !by_key.count(line.substr(0, bar))) {
            why = "bad counter line: " + line;
            return false;
        }
        const std::string &u = by_key[line.substr(0, bar)];
        if (m.count[u]) {
            why = "two counter lines for " + u;
            return false;
        }
        m.count[u] = std::stoi(line.substr(bar + 1));
    }
    return true;
}

int count_of(const Model &m, const std::string &u)
{
    auto it = m.count.find(u);
    return it == m.count.end() ? 0 : it->second;
}

bool locked_of(const Model &m, const std::string &u)
{
    auto it = m.locked.find(u);
    return it != m.locked.end() && it->second;
}

bool same_user(const Model &x, const Model &y, const std::string &u)
{
    return count_of(x, u) == count_of(y, u) && locked_of(x, u) == locked_of(y, u);
}

// Shared with the child: lock-free atomics work across processes.
struct Progress {
    std::atomic<long> started{0}; // index of the operation under way
    std::atomic<long> done{0};    // operations completed
};

void kill_many(int signal, int kills)
{
    auto *progress = static_cast<Progress *>(
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    new (progress) Progress;
    std::mt19937 rng(static_cast<unsigned>(signal) * 7919u);

    for (int k = 0; k < kills; ++k) {
        pid_t child = fork();
        if (child == 0) {
            // A program's own SIGTERM handler, ending it at once.
            std::signal(SIGTERM, [](int) { _exit(0); });
            for (long i = progress->done;; ++i) {
                progress->started = i;
                run(i);
                progress->done = i + 1;
            }
        }
        usleep(static_cast<useconds_t>(rng() % 3000));
        kill(child, signal);
        int status;
        waitpid(child, &status, 0);

        // The next caller completes what the dead one left, then reads.
        login_lock_count();
        login_lock_attempts_clear("nobody");
        Model seen;
        std::string why;
        ASSERT_TRUE(parse(read_file(kLocks), read_file(kAttempts), seen, why)) << why << " after kill " << k;
        ASSERT_FALSE(file_exists(std::string(kLocks) + "+") || file_exists(std::string(kAttempts) + "+"));

        const long done = progress->done;
        Model before, after;
        for (long i = 0; i < done; ++i)
            before.apply(i);
        after = before;
        const bool running = progress->started == done;
        if (running)
            after.apply(done);
        // Each of a user's lines, in either file, is as before the running
        // operation or as after it (unlocking changes the counter file
        // first, then the lock file).
        for (const std::string &u : kUsers) {
            const int c = count_of(seen, u);
            const bool l = locked_of(seen, u);
            ASSERT_TRUE(c == count_of(before, u) || c == count_of(after, u))
                << u << "'s count " << c << " after kill " << k << " at operation " << done;
            ASSERT_TRUE(l == locked_of(before, u) || l == locked_of(after, u))
                << u << "'s lock after kill " << k << " at operation " << done;
        }
        // The killed operation may have completed without its process
        // saying so: then it is done, and must not run again.
        if (running && same_user(seen, after, user_of(done)))
            progress->done = done + 1;
    }
    munmap(progress, sizeof(Progress));
}

} // namespace

TEST_F(Kill, SigkillMidRewrite) { kill_many(SIGKILL, 1000); }

TEST_F(Kill, SigtermMidRewrite) { kill_many(SIGTERM, 1000); }
