// pam_stack.cpp - the PAM tests' accounts, service files and programs.
#include "pam_stack.h"
#include "child_output.h"

#include "sandbox.h"
#include "store_lines.h"

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test::pam {

namespace {

// Has to be a hash of kPassword in pam_stack.h, since put_accounts gives it to every test account;
// pam_counter.c compares with the same text itself, so a new password must be changed in all three
// places.
constexpr const char *kHash =
    "$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7OpNsXP59IKEGQLyQK5gV29e9bOd25eG2Q5LxNA0BsIPkEAEnf16M8mrCD1";

// The machine's passwd and shadow as the overlay first showed them; every
// test starts from them again, with its accounts put in.
const std::string &original(const std::string &name)
{
    // Filled on the first call for each name, so that call must come before put_accounts writes
    // the file. Map entries do not move, which keeps the returned reference valid.
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it == files.end())
        it = files.emplace(name, read_file("/etc/" + name)).first;
    return it->second;
}

// `text` without its lines that start with "<name>:".
std::string without_users(const std::string &text, const std::vector<std::string> &names)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        bool drop = false;
        // The match is anchored at the line's start and includes the colon, so "bob" drops
        // "bob:x:..." but keeps "bobby:x:...".
        for (const std::string &n : names)
            drop = drop || line.rfind(n + ":", 0) == 0;
        if (!drop)
            out += line + "\n";
    }
    return out;
}

void put_accounts()
{
    const std::vector<std::string> names{"root", "alice", "bob"};
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n" + without_users(original("passwd"), names) +
                         "alice:x:1500:1500:Alice:/nonexistent:/bin/sh\n"
                         "bob:x:1501:1501:Bob:/nonexistent:/bin/sh\n";
    std::string shadow;
    // The password was last changed on day 20000 since the epoch and lasts 99999 days. The tests'
    // fixed clock 1778068800 falls on day 20579, so pam_unix sees it as neither expired nor
    // changed in the future.
    for (const std::string &n : names)
        shadow += n + ":" + kHash + ":20000:0:99999:7:::\n";
    shadow += without_users(original("shadow"), names);
    if (!sandbox::write_etc("passwd", passwd) || !sandbox::write_etc("shadow", shadow))
        throw std::runtime_error("cannot write the accounts into /etc");
    ::chmod("/etc/shadow", 0640);
}

} // namespace

std::vector<int> Result::codes(const std::string &call) const
{
    std::vector<int> found;
    std::istringstream in(out);
    std::string line;
    // For "authenticate 7" the prefix with its space is 13 characters, so the number is read from
    // offset 13. Lines such as "delay 0" or "error: ..." do not match.
    while (std::getline(in, line))
        if (line.rfind(call + " ", 0) == 0)
            found.push_back(std::atoi(line.c_str() + call.size() + 1));
    return found;
}

// Forks and executes argv[0], which must be a path because execv does not search PATH. A status of
// 126 means the change of identity failed, 127 that the program could not be executed.
Result run(const std::vector<std::string> &argv, const std::string &input,
           const std::map<std::string, std::string> &env, std::optional<Identity> as)
{
    // Close-on-exec removes the original descriptors at execv; the copies that dup2 makes on 0, 1
    // and 2 do not carry the flag and stay open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // The user id goes last: once root is given up, the process may no longer change its
        // groups or group id.
        if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent holds this write end, reading out[0] can never reach end of file.
    close(out[1]);
    // The input is a line or two: it fits the pipe, so writing it first
    // cannot wait on the child.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        throw std::runtime_error("write");
    // Gives the child end of file after the input, so a program that reads on does not wait
    // forever.
    close(in[1]);
    Result r;
    // Output is read before waitpid, because a child that fills the pipe blocks until someone
    // reads and would never exit.
    r.out = orvex::test::drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void PamTest::SetUp()
{
    SandboxTest::SetUp();
    // Leaves capture_ empty, which tells TearDown that there is no file to remove.
    if (IsSkipped())
        return;
    // A test may leave a folder where a store file belongs, which the
    // sandbox's clearing keeps.
    for (const auto &entry : std::filesystem::directory_iterator("/var/db"))
        std::filesystem::remove_all(entry.path());
    put_accounts();
    sandbox::remove_etc("login.conf");
    sandbox::remove_etc("master.passwd");
    // The process id keeps test programs running side by side apart; tests within one process
    // share the name, hence the removal below.
    capture_ = (std::filesystem::temp_directory_path() / ("pam-syslog-" + std::to_string(getpid()))).string();
    std::filesystem::remove(capture_);
}

void PamTest::TearDown()
{
    if (!capture_.empty())
        std::filesystem::remove(capture_);

    SandboxTest::TearDown();
}

void PamTest::service(const std::string &name, const std::string &lines) const
{
    std::string text = lines;
    // Each round searches from the start again, so the path put in must not contain the word it
    // replaces.
    for (size_t at; (at = text.find("MODULE")) != std::string::npos;)
        text.replace(at, 6, ORVEX_PAM_MODULE);
    for (size_t at; (at = text.find("COUNTER")) != std::string::npos;)
        text.replace(at, 7, ORVEX_PAM_COUNTER);
    std::filesystem::create_directories("/etc/pam.d");
    if (!sandbox::write_etc("pam.d/" + name, text))
        throw std::runtime_error("cannot write /etc/pam.d/" + name);
}

// When pam_unix succeeds, success=1 jumps over the authfail line to authsucc, whose success ends
// the phase. Any other result is ignored and falls to authfail, where default=die ends the phase
// as a failure. pam_deny catches an authsucc that does not succeed.
void PamTest::login_service(const std::string &name, const std::string &options) const
{
    service(name, "auth     requisite      MODULE preauth " + options + "\n"
                  "auth     [success=1 default=ignore] pam_unix.so nodelay\n"
                  "auth     [default=die]  MODULE authfail " + options + "\n"
                  "auth     sufficient     MODULE authsucc " + options + "\n"
                  "auth     required       pam_deny.so\n"
                  "account  required       MODULE " + options + "\n"
                  "account  required       pam_unix.so\n");
}

// The account phase ends in pam_permit, so here only the module decides it.
void PamTest::counted_service(const std::string &name, const std::string &options, int wait_ms) const
{
    service(name, "auth     requisite      MODULE preauth " + options + "\n"
                  "auth     [success=1 default=ignore] COUNTER wait_ms=" + std::to_string(wait_ms) + "\n"
                  "auth     [default=die]  MODULE authfail " + options + "\n"
                  "auth     sufficient     MODULE authsucc " + options + "\n"
                  "auth     required       pam_deny.so\n"
                  "account  required       MODULE " + options + "\n"
                  "account  required       pam_permit.so\n");
}

int tested(const Result &r)
{
    std::istringstream in(r.out);
    std::string line;
    int n = 0;
    // Only a whole line counts; pam_counter.c writes it to standard error, which run() merges into
    // r.out.
    while (std::getline(in, line))
        n += line == "tested";
    return n;
}

std::map<std::string, std::string> PamTest::environment() const
{
    // A program that is not built with the sanitizers loads an instrumented
    // module only with the sanitizers' runtimes loaded first.
    std::string preload = ORVEX_SANITIZER_PRELOAD;
    preload += (preload.empty() ? "" : ":") + std::string(ORVEX_SYSLOG_CAPTURE);
    const char *asan = getenv("ASAN_OPTIONS");
    // The caller's ASAN_OPTIONS come first and the added setting last, so the added one wins if
    // both set it.
    return {{"LD_PRELOAD", preload},
            {"ORVEX_SYSLOG_CAPTURE", capture_},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

Result PamTest::pamtester(const std::string &service, const std::string &user, const std::string &password,
                          const std::string &operation) const
{
    // The newline ends the password line that pamtester reads; an empty password still sends an
    // empty line.
    return run({"/usr/bin/pamtester", service, user, operation}, password + "\n", environment());
}

Result PamTest::driver(const std::vector<std::string> &args, const std::string &service, const std::string &user,
                       long clock) const
{
    // Options must precede the service and user: the driver stops parsing at the first argument
    // without "--" and then needs exactly two left.
    std::vector<std::string> argv{ORVEX_PAM_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(service);
    argv.push_back(user);
    auto env = environment();
    // Zero leaves the variable unset, so the driver's time() reads the real clock.
    if (clock)
        env["ORVEX_CLOCK"] = std::to_string(clock);
    return run(argv, {}, env);
}

Result PamTest::tool(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv{ORVEX_UI_UTIL_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, environment());
}

std::string PamTest::logged() const { return read_file(capture_); }

bool PamTest::logged_at(int severity, const std::string &part) const
{
    // The stand-in writes "<priority> <text>" per line.
    std::istringstream in(logged());
    std::string line;
    while (std::getline(in, line)) {
        const int priority = std::atoi(line.c_str());
        // The low three bits of a syslog priority are the severity and the rest the facility: 83
        // is 10 * 8 + 3, and 83 & 7 gives 3, LOG_ERR.
        if ((priority & 7) == severity && line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

long stored_count(const std::string &user)
{
    std::istringstream in(read_file(kAttempts));
    std::string line;
    // The "|" in the prefix stops a key from matching a longer one that begins with it; the count
    // follows directly after.
    const std::string prefix = key(user) + "|";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

} // namespace orvex::test::pam
