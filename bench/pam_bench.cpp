// pam_bench.cpp - a failed login through PAM with pam_orvex.so, side by side
// with Debian's pam_faillock.so in the same places of the same stack:
//   auth  required       <module> preauth
//   auth  sufficient     pam_deny.so
//   auth  [default=die]  <module> authfail
// pam_deny stands where a password check would: pam_unix's SHA-512 alone
// costs milliseconds and would hide the modules' own work.  deny is high
// enough that nobody is locked.  The stores are on the private tmpfs:
// pam_orvex's two files and its records folder in /var/db, pam_faillock's
// tally folder /var/db/faillock.
//   pam/authfail/{orvex,faillock}/N     one pam_authenticate of a user who
//                                       fails, on a PAM handle started before
//                                       the timing (reading the service file
//                                       and loading the modules is not
//                                       measured), with N other users already
//                                       in the store, each put there by one
//                                       failed login through the same stack.
//                                       A handle serves 10 failures, as a
//                                       login program's connection does; then,
//                                       untimed, the user's records are
//                                       forgotten and a new handle started.
//                                       One handle for the whole run would
//                                       measure libpam instead: every
//                                       pam_modutil_getpwnam() (pam_faillock
//                                       calls it twice a login) leaves an
//                                       entry in the handle that later
//                                       pam_get_data() calls search one by one,
//                                       so each call would cost more than the
//                                       last, and one user's tally would grow
//                                       to pam_faillock's 1,024 records.
//   pam/authfail_parallel/{orvex,faillock}/8
//                                       8 processes, handles started, make
//                                       200 failed logins each of one user,
//                                       from no store files at all, the first
//                                       at one moment; failures_recorded is
//                                       what the store holds afterwards.
//
// Whole logins, on the stack of pam_faillock's manual, with pam_deny.so or
// pam_permit.so in place of the password check (the same lines for both
// modules, deny high enough that nobody is locked):
//   auth  required                  <module> preauth
//   auth  [success=1 default=bad]   pam_deny.so | pam_permit.so
//   auth  [default=die]             <module> authfail
//   auth  sufficient                <module> authsucc
//   auth  required                  pam_deny.so
//   pam/login_fail/{orvex,faillock}/{tmpfs,ext4}
//                                       one pam_authenticate that fails, on a
//                                       handle of ten failures, as above;
//   pam/login_success/{orvex,faillock}/{tmpfs,ext4}
//                                       one that succeeds, of a user with no
//                                       failed logins, ten to a handle.
//                                       Both count per login the file and
//                                       signal system calls (`syscalls`),
//                                       the calls that wait for the disk
//                                       (`syncs`: fsync, fdatasync,
//                                       sync_file_range, syncfs, sync) and
//                                       the files made afresh with O_EXCL
//                                       (`rewrites`: the store makes one
//                                       temporary file for each rewrite).
//                                       tmpfs is the sandbox's /var/db; ext4
//                                       a file system made in an image on
//                                       the machine's disk, mounted (loop) in
//                                       the program's own mount namespace and
//                                       bound on /var/db for the benchmark:
//                                       root only, skipped with the reason
//                                       where it cannot be made.
//   pam/login_{fail,success}/orvex/crowd{1,10000}
//                                       the same on tmpfs, with 1 or 10,000
//                                       other accounts in the store as a
//                                       long-lived store holds them: each
//                                       with a count of 64 and 64 records of
//                                       its own (put there directly, in the
//                                       store's format); the ratio of the
//                                       two is what a login pays for other
//                                       accounts.
//   pam/process_fail/{orvex,faillock}   a fresh process (bench/pam_once.c:
//                                       libpam and the C library) that starts
//                                       a handle of the failing stack, fails
//                                       once and exits: fork to exit.
//   pam/load/{orvex,faillock}           the module alone loaded into a fresh
//                                       such process (dlopen, RTLD_NOW, as
//                                       libpam does), timed in that process.
#include "bench.h"
#include "syscall_counter.h"

#include "orvex-ui-util.h"
#include "login_lock_codec.h"
#include "records.h"
#include "sandbox.h"
#include "store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <security/pam_appl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvex::bench {

namespace {

constexpr const char *kUser = "pambench";
constexpr const char *kTallyDir = "/var/db/faillock";
constexpr int kOtherUsers[] = {1, 1000};
constexpr int kSessionFailures = 10;
constexpr int kProcesses = 8, kFailuresEach = 200;
// Debian 12's pam_faillock keeps records of 64 bytes (source, status, time).
constexpr long kTallyRecord = 64;

enum class Peer { orvex, faillock };
// The whole logins' stacks: the one that fails, the one that succeeds.
enum class Outcome { fail, success };

const char *service_of(Peer p) { return p == Peer::orvex ? "bench-orvex" : "bench-faillock"; }

const char *login_service(Peer p, Outcome o)
{
    if (p == Peer::orvex)
        return o == Outcome::fail ? "bench-orvex-fail" : "bench-orvex-success";
    return o == Outcome::fail ? "bench-faillock-fail" : "bench-faillock-success";
}

// The whole login's stack of `module` (with `args` on each of its lines).
std::string login_stack(const std::string &module, const std::string &args, Outcome o)
{
    return "auth required " + module + " preauth" + args + "\n" +
           "auth [success=1 default=bad] " + (o == Outcome::fail ? "pam_deny.so" : "pam_permit.so") + "\n" +
           "auth [default=die] " + module + " authfail" + args + "\n" + "auth sufficient " + module + " authsucc" +
           args + "\n" + "auth required pam_deny.so\n";
}

std::string other_user(int i)
{
    char name[24];
    std::snprintf(name, sizeof name, "pbother%04d", i);
    return name;
}

// The accounts (the bench user first, so that its lookup costs both sides
// alike) and the two services, written into the sandbox's /etc once.
bool set_up_services()
{
    static int done = -1;
    if (done >= 0)
        return done == 1;
    std::ifstream in("/etc/passwd");
    std::stringstream passwd;
    passwd << in.rdbuf();
    std::string accounts = std::string(kUser) + ":x:2900:2900::/nonexistent:/bin/sh\n";
    for (int i = 0; i < 1000; ++i)
        accounts += other_user(i) + ":x:" + std::to_string(3000 + i) + ":3000::/nonexistent:/bin/sh\n";
    const std::string deny = " deny=1000000000";
    const std::string orvex = std::string(ORVEX_PAM_MODULE);
    const std::string tally = std::string(" dir=") + kTallyDir;
    done = sandbox::write_etc("passwd", passwd.str() + accounts) &&
           sandbox::write_etc("pam.d/bench-orvex", "auth required " + orvex + " preauth" + deny +
                                                       "\nauth sufficient pam_deny.so\n"
                                                       "auth [default=die] " + orvex + " authfail" + deny + "\n") &&
           sandbox::write_etc("pam.d/bench-faillock", "auth required pam_faillock.so preauth" + tally + deny +
                                                          "\nauth sufficient pam_deny.so\n"
                                                          "auth [default=die] pam_faillock.so authfail" + tally +
                                                          deny + "\n");
    for (Outcome o : {Outcome::fail, Outcome::success})
        done = done && sandbox::write_etc(std::string("pam.d/") + login_service(Peer::orvex, o), login_stack(orvex, deny, o)) &&
               sandbox::write_etc(std::string("pam.d/") + login_service(Peer::faillock, o),
                                  login_stack("pam_faillock.so", tally + deny, o));
    return done == 1;
}

int converse(int n, const struct pam_message **, struct pam_response **resp, void *)
{
    *resp = static_cast<pam_response *>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
    return *resp ? PAM_SUCCESS : PAM_BUF_ERR;
}

void no_delay(int, unsigned, void *) {}

// One PAM handle of `user` on `peer`'s service; ended with its scope.
class Handle {
public:
    Handle(Peer peer, const char *user) : Handle(service_of(peer), user) {}
    Handle(const char *service, const char *user)
    {
        static const pam_conv conv{converse, nullptr};
        if (pam_start(service, user, &conv, &pamh_) != PAM_SUCCESS) {
            pamh_ = nullptr;
            return;
        }
        // pam_faillock asks libpam to wait after a failure (seconds, by
        // select()); a login program may take that over, and the benchmark
        // does, for both sides.
        pam_set_item(pamh_, PAM_FAIL_DELAY, reinterpret_cast<const void *>(&no_delay));
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (pamh_)
            pam_end(pamh_, PAM_SUCCESS);
    }
    explicit operator bool() const { return pamh_ != nullptr; }
    int fail() const { return pam_authenticate(pamh_, PAM_SILENT); }
    int login() const { return pam_authenticate(pamh_, PAM_SILENT); }

private:
    pam_handle_t *pamh_ = nullptr;
};

void clear_stores()
{
    sandbox::clear_store();
    std::error_code ec;
    std::filesystem::remove_all(kTallyDir, ec);
    ::mkdir(kTallyDir, 0755);
}

// Forgets `user`'s failures in `peer`'s store.
void forget(Peer peer, const char *user)
{
    if (peer == Peer::orvex) {
        // The count and the records, as an unlock forgets them: a count
        // forgotten alone leaves stale records for the next login to drop.
        login_lock_attempts_clear(user);
        orvex::store::forget_failures(user);
    }
    else
        ::unlink((std::string(kTallyDir) + "/" + user).c_str());
}

// The failures of `user` that `peer`'s store holds.
long recorded(Peer peer, const char *user)
{
    if (peer == Peer::faillock) {
        struct stat st;
        return ::stat((std::string(kTallyDir) + "/" + user).c_str(), &st) == 0 ? st.st_size / kTallyRecord : 0;
    }
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    login_lock_get_hexuser(key, user);
    std::ifstream in("/var/db/login-attempts");
    const std::string prefix = std::string(key) + "|";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

double seconds_between(const timespec &a, const timespec &b)
{
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

bool ready(benchmark::State &state)
{
    if (!have_store() || !set_up_services()) {
        state.SkipWithError("no private /var/db and /etc");
        return false;
    }
    return true;
}

void authfail(benchmark::State &state, Peer peer, int others)
{
    if (!ready(state))
        return;
    clear_stores();
    for (int i = 0; i < others; ++i) {
        Handle h(peer, other_user(i).c_str());
        if (!h || h.fail() == PAM_SUCCESS)
            return state.SkipWithError("cannot fill the store");
    }
    auto h = std::make_unique<Handle>(peer, kUser);
    int64_t n = 0;
    for (auto _ : state) {
        if (!*h)
            return state.SkipWithError("pam_start failed");
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        const int rc = h->fail();
        clock_gettime(CLOCK_MONOTONIC, &b);
        state.SetIterationTime(seconds_between(a, b));
        if (rc == PAM_SUCCESS)
            return state.SkipWithError("a failed login succeeded");
        if (++n % kSessionFailures == 0) {
            forget(peer, kUser);
            h.reset();
            h = std::make_unique<Handle>(peer, kUser);
        }
    }
}

// One round: kProcesses children start their handles, then fail together
// once the parent closes the start pipe.  The time from that moment until
// the last child has exited; -1 when a child failed.
double parallel_round(Peer peer)
{
    int start[2];
    if (::pipe(start) != 0)
        return -1;
    std::fflush(nullptr);
    std::vector<pid_t> children;
    int ready_pipe[2];
    if (::pipe(ready_pipe) != 0)
        return -1;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(ready_pipe[0]);
            int bad = 0;
            {
                Handle h(peer, kUser);
                bad = !h;
                ::close(ready_pipe[1]);
                char c;
                while (::read(start[0], &c, 1) > 0) {
                }
                for (int i = 0; !bad && i < kFailuresEach; ++i)
                    bad = h.fail() == PAM_SUCCESS;
            }
            ::_exit(bad);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    ::close(start[0]);
    ::close(ready_pipe[1]);
    // Every child has its handle once the last write end has closed.
    char c;
    while (::read(ready_pipe[0], &c, 1) > 0) {
    }
    ::close(ready_pipe[0]);
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    ::close(start[1]);
    bool failed = static_cast<int>(children.size()) != kProcesses;
    for (pid_t pid : children) {
        int status = 0;
        failed |= ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    return failed ? -1 : seconds_between(a, b);
}

void authfail_parallel(benchmark::State &state, Peer peer)
{
    if (!ready(state))
        return;
    double recorded_sum = 0;
    for (auto _ : state) {
        clear_stores(); // untimed: only the round's span is the iteration's time
        const double t = parallel_round(peer);
        if (t < 0)
            return state.SkipWithError("a worker process failed");
        state.SetIterationTime(t);
        recorded_sum += static_cast<double>(recorded(peer, kUser));
    }
    state.counters["failures_recorded"] = recorded_sum / static_cast<double>(state.iterations());
    state.counters["failures_made"] = kProcesses * kFailuresEach;
}


// ---- whole logins -------------------------------------------------------

enum class Medium { tmpfs, ext4 };

constexpr const char *kExt4Dir = "/mnt/bench-ext4"; // inside the sandbox's scratch tmpfs

bool run_quietly(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Makes (once) an ext4 file system in an image on the machine's disk and
// mounts it at kExt4Dir, in the program's own mount namespace: nothing of
// it is seen outside, and the loop device goes with the mount.  Empty on
// success, otherwise why it cannot be had.
std::string ext4_ready()
{
    static std::string why = "-";
    if (why != "-")
        return why;
    why.clear();
    if (::geteuid() != 0)
        return why = "needs root (mkfs.ext4 and a loop mount)";
    // /var/tmp lies on the machine's disk (the sandbox's scratch tmpfs is
    // /mnt); the image's name is removed once it is mounted.
    char image[] = "/var/tmp/orvex-bench-ext4-XXXXXX";
    const int fd = ::mkstemp(image);
    if (fd < 0)
        return why = std::string("cannot make an image in /var/tmp: ") + std::strerror(errno);
    const bool sized = ::ftruncate(fd, 128L << 20) == 0;
    ::close(fd);
    if (!sized)
        why = "cannot size the image";
    else if (::mkdir(kExt4Dir, 0755) != 0 && errno != EEXIST)
        why = std::string("mkdir ") + kExt4Dir + ": " + std::strerror(errno);
    else if (!run_quietly(std::string("mkfs.ext4 -q -F ") + image))
        why = "mkfs.ext4 failed (is e2fsprogs installed?)";
    else if (!run_quietly(std::string("mount -t ext4 -o loop ") + image + " " + kExt4Dir))
        why = "cannot mount an ext4 image (no loop devices here?)";
    ::unlink(image);
    return why;
}

// The medium under /var/db for one benchmark run: ext4 is bound over the
// sandbox's tmpfs for the run's lifetime.
class OnMedium {
public:
    explicit OnMedium(Medium m)
    {
        if (m == Medium::tmpfs)
            return;
        why_ = ext4_ready();
        if (!why_.empty())
            return;
        if (::mount(kExt4Dir, "/var/db", nullptr, MS_BIND, nullptr) != 0)
            why_ = std::string("cannot bind the ext4 image on /var/db: ") + std::strerror(errno);
        else
            bound_ = true;
    }
    OnMedium(const OnMedium &) = delete;
    OnMedium &operator=(const OnMedium &) = delete;
    ~OnMedium()
    {
        if (bound_)
            ::umount2("/var/db", MNT_DETACH);
    }
    const std::string &why() const { return why_; }

private:
    std::string why_;
    bool bound_ = false;
};

// The counters of the calls made inside the timed logins only.
struct LoginCounts {
    long calls = 0, synced = 0, created = 0;
    void report(benchmark::State &state) const
    {
        const auto n = static_cast<double>(state.iterations());
        state.counters["syscalls"] = static_cast<double>(calls) / n;
        state.counters["syncs"] = static_cast<double>(synced) / n;
        state.counters["rewrites"] = static_cast<double>(created) / n;
    }
};

// Puts `others` other accounts into pam_orvex's store as a long-lived store
// holds them: each with a count of 64 and 64 records in its own file.
void crowd(int others)
{
    ::mkdir(orvex::store::records::kFolder, 0700);
    std::string counts;
    for (int i = 0; i < others; ++i) {
        const std::string user = "crowd" + std::to_string(i);
        char key[LOGIN_LOCK_HEXUSER_SIZE];
        login_lock_get_hexuser(key, user.c_str());
        counts += std::string(key) + "|64\n";
        std::string records;
        for (int j = 0; j < 64; ++j)
            records += orvex::store::failure_line(key, 1700000000 + j, "sshd", "192.0.2." + std::to_string(j), "ssh");
        std::ofstream(std::string(orvex::store::records::kFolder) + "/" +
                      orvex::store::records::file_name(user.c_str()))
            << records;
    }
    std::ofstream("/var/db/login-attempts") << counts;
}

void whole_login(benchmark::State &state, Peer peer, Outcome outcome, Medium medium, int others = 0)
{
    if (!ready(state))
        return;
    OnMedium on(medium);
    if (!on.why().empty())
        return state.SkipWithError(("ext4: " + on.why()).c_str());
    clear_stores();
    if (others > 0)
        crowd(others);
    const char *service = login_service(peer, outcome);
    auto h = std::make_unique<Handle>(service, kUser);
    LoginCounts counts;
    int64_t n = 0;
    for (auto _ : state) {
        if (!*h)
            return state.SkipWithError("pam_start failed");
        const long c0 = syscalls(), s0 = syncs(), x0 = exclusive_creations();
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        const int rc = h->login();
        clock_gettime(CLOCK_MONOTONIC, &b);
        counts.calls += syscalls() - c0;
        counts.synced += syncs() - s0;
        counts.created += exclusive_creations() - x0;
        state.SetIterationTime(seconds_between(a, b));
        if ((rc == PAM_SUCCESS) != (outcome == Outcome::success))
            return state.SkipWithError(outcome == Outcome::fail ? "a failed login succeeded"
                                                                : "a successful login failed");
        if (++n % kSessionFailures == 0) {
            if (outcome == Outcome::fail)
                forget(peer, kUser);
            h.reset();
            h = std::make_unique<Handle>(service, kUser);
        }
    }
    counts.report(state);
    clear_stores();
}

// Runs PAM_ONCE with `args` in a fresh process, started as a login
// program's parent would (posix_spawn: no copy of this program's memory);
// its exit status, or -1.  Its standard output goes to `out` when given.
int run_once(const std::vector<std::string> &args, std::string *out)
{
    int pipe_fds[2] = {-1, -1};
    if (out && ::pipe(pipe_fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(PAM_ONCE));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, PAM_ONCE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipe_fds[1]);
        char buf[64];
        for (ssize_t r; spawned == 0 && (r = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<size_t>(r));
        ::close(pipe_fds[0]);
    }
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void process_fail(benchmark::State &state, Peer peer)
{
    if (!ready(state))
        return;
    clear_stores();
    const std::vector<std::string> args{login_service(peer, Outcome::fail), kUser};
    int64_t n = 0;
    for (auto _ : state) {
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        const int rc = run_once(args, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &b);
        state.SetIterationTime(seconds_between(a, b));
        if (rc != 0)
            return state.SkipWithError(rc == 1 ? "the login did not fail" : "pam-once failed");
        if (++n % kSessionFailures == 0)
            forget(peer, kUser);
    }
    clear_stores();
}

void load(benchmark::State &state, Peer peer)
{
    const std::string module = peer == Peer::orvex ? ORVEX_PAM_MODULE : PAM_FAILLOCK_MODULE;
    for (auto _ : state) {
        std::string out;
        if (run_once({"--load", module}, &out) != 0)
            return state.SkipWithError(("cannot load " + module).c_str());
        state.SetIterationTime(std::strtod(out.c_str(), nullptr) * 1e-9);
    }
}

} // namespace

void register_pam()
{
    // Timed by hand, each call or round alone: the untimed work between them
    // (forgetting a record, clearing the stores) is no part of a login.
    auto manual = [](const std::string &name, auto fn) {
        return benchmark::RegisterBenchmark(name.c_str(), fn)->UseManualTime();
    };
    for (Peer peer : {Peer::orvex, Peer::faillock}) {
        const std::string name = peer == Peer::orvex ? "orvex" : "faillock";
        for (int others : kOtherUsers)
            manual("pam/authfail/" + name + "/" + std::to_string(others),
                   [peer, others](benchmark::State &s) { authfail(s, peer, others); })
                ->Unit(benchmark::kNanosecond);
        manual("pam/authfail_parallel/" + name + "/8", [peer](benchmark::State &s) { authfail_parallel(s, peer); })
            ->Unit(benchmark::kMillisecond);
        for (Medium medium : {Medium::tmpfs, Medium::ext4}) {
            const std::string on = medium == Medium::tmpfs ? "tmpfs" : "ext4";
            for (Outcome outcome : {Outcome::fail, Outcome::success})
                manual(std::string("pam/") + (outcome == Outcome::fail ? "login_fail/" : "login_success/") + name +
                           "/" + on,
                       [=](benchmark::State &s) { whole_login(s, peer, outcome, medium); })
                    ->Unit(benchmark::kMicrosecond);
        }
        if (peer == Peer::orvex)
            for (int others : {1, 10000})
                for (Outcome outcome : {Outcome::fail, Outcome::success})
                    manual(std::string("pam/") + (outcome == Outcome::fail ? "login_fail/" : "login_success/") +
                               "orvex/crowd" + std::to_string(others),
                           [=](benchmark::State &s) { whole_login(s, peer, outcome, Medium::tmpfs, others); })
                        ->Unit(benchmark::kMicrosecond);
        manual("pam/process_fail/" + name, [peer](benchmark::State &s) { process_fail(s, peer); })
            ->Unit(benchmark::kMicrosecond);
        manual("pam/load/" + name, [peer](benchmark::State &s) { load(s, peer); })->Unit(benchmark::kMicrosecond);
    }
}

} // namespace orvex::bench
