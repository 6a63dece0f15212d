// lockstore_bench.cpp - the lock-out store against its floor: what it costs
// to look a user up, count the locks, update a failed-login counter and
// unlock an account, beside the least that any locked read or rewrite of
// the same file costs.
//
// Stores of N users (lines) are written straight into the private /var/db
// before each benchmark.  The lock file holds one lock in force per user,
// the counter file one count per user; the user worked on is the last one.
//   lockstore/find/N             login_lock_find of a user that is not
//                                locked (every line is read and compared)
//   lockstore/count/N            login_lock_count
//   lockstore/expired_by_user/N  login_lock_is_expired_by_user, last user
//   lockstore/update/N           login_lock_attempts_update, last user of
//                                the counter file (nobody is locked, so the
//                                expired-lock check finds no lock file)
//   lockstore/clear/N            login_lock_clear of the last user's lock
//                                (no counter file); the lock file is put
//                                back, untimed, after each call
//   floor/read/N                 open the lock file, flock(LOCK_EX), read it
//                                whole, close
//   floor/rewrite/N              that, plus writing the same bytes to a
//                                second file and back into the first in place
//   lockstore/update_parallel/8  8 processes at once, each updating its own
//                                user of a 1,000-user counter file
//   lockstore/failed_login/N     one failed login as a login program records
//                                it: login_lock_find, then
//                                login_lock_attempts_update, of the last of N
//                                names in the counter file (4,000 and 20,000:
//                                the counter file keeps every name ever
//                                counted, and each update rewrites it whole)
#include "bench.h"

#include "orvex-ui-util.h"
#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvex::bench {

namespace {

constexpr char kLockFile[] = "/var/db/login-locks";
constexpr char kAttemptsFile[] = "/var/db/login-attempts";
// The floor's second file; not the store's temporary file, which the
// store's own recovery would claim.
constexpr char kFloorCopy[] = "/var/db/floor-copy";

const int kStoreSizes[] = {1, 1000, 10000};

std::string user_name(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "user%05d", i);
    return name;
}

std::string key_of(const std::string &user)
{
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    login_lock_get_hexuser(key, user.c_str());
    return key;
}

// N locks in force, of user00000 ... in order.
std::string lock_lines(int n)
{
    const long now = static_cast<long>(std::time(nullptr));
    std::string text;
    for (int i = 0; i < n; ++i)
        text += key_of(user_name(i)) + "|" + std::to_string(now - 60) + "|" + std::to_string(now + 365L * 86400) + "\n";
    return text;
}

// N failed-login counts of 3.
std::string counter_lines(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += key_of(user_name(i)) + "|3\n";
    return text;
}

bool write_file(const char *path, const std::string &text)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Empties the private store and writes the files given; false (with the
// benchmark marked failed) when that cannot be done.
bool set_store(benchmark::State &state, const std::string *locks, const std::string *counts)
{
    if (!have_store()) {
        state.SkipWithError("no private /var/db");
        return false;
    }
    sandbox::clear_store();
    if ((locks && !write_file(kLockFile, *locks)) || (counts && !write_file(kAttemptsFile, *counts))) {
        state.SkipWithError("cannot write the store");
        return false;
    }
    return true;
}

// ---- the store's operations ---------------------------------------------

void find(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    const std::string user = user_name(n); // follows the last line
    login_lock_record record;
    if (login_lock_find(user.c_str(), &record) != -1)
        return state.SkipWithError("login_lock_find found a lock");
    for (auto _ : state)
        benchmark::DoNotOptimize(login_lock_find(user.c_str(), &record));
}

void count(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    if (login_lock_count() != n)
        return state.SkipWithError("login_lock_count miscounted");
    for (auto _ : state)
        benchmark::DoNotOptimize(login_lock_count());
}

void expired_by_user(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    const std::string user = user_name(n - 1);
    if (login_lock_is_expired_by_user(user.c_str()) != 0)
        return state.SkipWithError("the lock reads as expired");
    for (auto _ : state)
        benchmark::DoNotOptimize(login_lock_is_expired_by_user(user.c_str()));
}

void update(benchmark::State &state, int n)
{
    const std::string counts = counter_lines(n);
    if (!set_store(state, nullptr, &counts))
        return;
    const std::string user = user_name(n - 1);
    if (login_lock_attempts_update(user.c_str()) != 4)
        return state.SkipWithError("login_lock_attempts_update did not count on from 3");
    for (auto _ : state)
        if (login_lock_attempts_update(user.c_str()) < 0)
            return state.SkipWithError("login_lock_attempts_update failed");
    state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}

void failed_login(benchmark::State &state, int n)
{
    const std::string counts = counter_lines(n);
    if (!set_store(state, nullptr, &counts))
        return;
    const std::string user = user_name(n - 1);
    login_lock_record record;
    for (auto _ : state) {
        if (login_lock_find(user.c_str(), &record) != -1)
            return state.SkipWithError("login_lock_find found a lock");
        if (login_lock_attempts_update(user.c_str()) < 0)
            return state.SkipWithError("login_lock_attempts_update failed");
    }
    state.counters["file_bytes"] = static_cast<double>(counts.size());
}

void clear(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    const std::string user = user_name(n - 1);
    for (auto _ : state) {
        if (login_lock_clear(user.c_str()) != 0)
            return state.SkipWithError("login_lock_clear did not find the lock");
        state.PauseTiming();
        bool put_back = write_file(kLockFile, locks);
        state.ResumeTiming();
        if (!put_back)
            return state.SkipWithError("cannot put the lock file back");
    }
}

// ---- the floors ---------------------------------------------------------

// Opens `path`, takes the exclusive lock and reads the file whole into
// `buf`; the descriptor, or -1.
int locked_read(const char *path, std::string &buf)
{
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) < 0) {
        ::close(fd);
        return -1;
    }
    size_t used = 0;
    for (;;) {
        if (buf.size() - used < 64 * 1024)
            buf.resize(used + 64 * 1024);
        ssize_t got = ::read(fd, buf.data() + used, buf.size() - used);
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
    }
    buf.resize(used);
    return fd;
}

void floor_read(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    std::string buf;
    for (auto _ : state) {
        int fd = locked_read(kLockFile, buf);
        if (fd < 0)
            return state.SkipWithError("cannot read the lock file");
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
}

void floor_rewrite(benchmark::State &state, int n)
{
    const std::string locks = lock_lines(n);
    if (!set_store(state, &locks, nullptr))
        return;
    std::string buf;
    for (auto _ : state) {
        int fd = locked_read(kLockFile, buf);
        if (fd < 0)
            return state.SkipWithError("cannot read the lock file");
        int copy = ::open(kFloorCopy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = copy >= 0 && ::write(copy, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
        ok = copy >= 0 && ::close(copy) == 0 && ok;
        ok = ok && ::pwrite(fd, buf.data(), buf.size(), 0) == static_cast<ssize_t>(buf.size());
        ::close(fd);
        if (!ok)
            return state.SkipWithError("cannot rewrite the lock file");
    }
}

// ---- many processes at once ---------------------------------------------

// Workers wait for a start byte, do kRound updates of their own user and
// answer with a byte of their own ('+' done, '!' an update failed).  The
// parent times whole rounds: every worker started until every one is done.
constexpr int kWorkers = 8;
constexpr int kRound = 25;
constexpr int kParallelUsers = 1000;

struct Worker {
    pid_t pid = -1;
    int start = -1; // the parent writes here
    int done = -1;  // and reads here
};

[[noreturn]] void work(int start, int done, const std::string &user)
{
    char go;
    while (::read(start, &go, 1) == 1 && go == 'g') {
        char answer = '+';
        for (int i = 0; i < kRound; ++i)
            if (login_lock_attempts_update(user.c_str()) < 0)
                answer = '!';
        if (::write(done, &answer, 1) != 1)
            break;
    }
    ::_exit(0);
}

void stop_workers(std::vector<Worker> &workers)
{
    for (Worker &w : workers) {
        if (w.start >= 0)
            ::close(w.start); // end of file ends the worker's loop
        if (w.done >= 0)
            ::close(w.done);
    }
    for (Worker &w : workers)
        if (w.pid > 0)
            ::waitpid(w.pid, nullptr, 0);
    workers.clear();
}

void update_parallel(benchmark::State &state)
{
    const std::string counts = counter_lines(kParallelUsers);
    if (!set_store(state, nullptr, &counts))
        return;
    // A worker that dies must show as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<Worker> workers;
    for (int i = 0; i < kWorkers; ++i) {
        int to_child[2], to_parent[2];
        if (::pipe2(to_child, O_CLOEXEC) < 0)
            break;
        if (::pipe2(to_parent, O_CLOEXEC) < 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            break;
        }
        // Users spread over the store, the last one among them.
        const std::string user = user_name(kParallelUsers - 1 - i * (kParallelUsers / kWorkers));
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            for (Worker &w : workers) { // the siblings' pipes are not ours
                ::close(w.start);
                ::close(w.done);
            }
            work(to_child[0], to_parent[1], user);
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        Worker w;
        w.pid = pid;
        w.start = to_child[1];
        w.done = to_parent[0];
        workers.push_back(w);
        if (pid < 0)
            break;
    }
    if (static_cast<int>(workers.size()) != kWorkers || workers.back().pid < 0) {
        stop_workers(workers);
        return state.SkipWithError("cannot start the worker processes");
    }

    const char go = 'g';
    bool failed = false;
    for (auto _ : state) {
        for (Worker &w : workers)
            failed |= ::write(w.start, &go, 1) != 1;
        for (Worker &w : workers) {
            char answer = 0;
            failed |= ::read(w.done, &answer, 1) != 1 || answer != '+';
        }
        if (failed)
            break;
    }
    stop_workers(workers);
    if (failed)
        return state.SkipWithError("a worker's update failed");
    const double updates = static_cast<double>(state.iterations()) * kWorkers * kRound;
    state.counters["updates_per_s"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
    state.counters["processes"] = kWorkers;
}

} // namespace

// ---- registration -------------------------------------------------------

void register_lockstore()
{
    struct Op {
        const char *name;
        void (*fn)(benchmark::State &, int);
    };
    const Op ops[] = {
        {"lockstore/find/", find},
        {"lockstore/count/", count},
        {"lockstore/expired_by_user/", expired_by_user},
        {"lockstore/update/", update},
        {"lockstore/clear/", clear},
        {"floor/read/", floor_read},
        {"floor/rewrite/", floor_rewrite},
    };
    for (const Op &op : ops)
        for (int n : kStoreSizes)
            add(op.name + std::to_string(n), [fn = op.fn, n](benchmark::State &s) { fn(s, n); });
    add("lockstore/update_parallel/8", update_parallel);
    for (int n : {4000, 20000})
        add("lockstore/failed_login/" + std::to_string(n), [n](benchmark::State &s) { failed_login(s, n); });
}

} // namespace orvex::bench
