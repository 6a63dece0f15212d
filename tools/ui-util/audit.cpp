// audit.cpp - the operator's identity, and the audit line of a change.
#include "audit.h"

#include "log_text.h"
#include "output.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h> // the system's own entry: only names by user id are needed
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orvex::tool {

namespace {

// The most bytes of a SUDO_UID claim that the audit line keeps: a user id
// has ten digits at most, so anything longer is shown only as a claim.
constexpr size_t kClaimMax = 64;

// "1000(alice)", or "1000" for an id the password database does not name.
std::string id_text(uid_t uid)
{
    std::string out = std::to_string(uid);
    struct passwd entry, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        out += "(" + printable(found->pw_name) + ")";
    return out;
}

std::optional<uid_t> number(std::string_view text)
{
    uid_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// What the platform tells of the session's login user: its id (Linux's
// audit login uid, which su and sudo leave as they found it), none when no
// login set it (4294967295), or no answer at all where the platform keeps
// no login uid (FreeBSD).
struct LoginUid {
    bool platform_has = false;
    std::optional<uid_t> uid;
};

LoginUid login_uid()
{
    LoginUid out;
    std::ifstream in("/proc/self/loginuid");
    std::string text;
    if (!in || !std::getline(in, text))
        return out;
    out.platform_has = true;
    auto uid = number(text);
    if (uid && *uid != static_cast<uid_t>(-1))
        out.uid = uid;
    return out;
}

// A process as /proc shows it: its parent, its real user and whether it
// runs a set-user-id program of root's called sudo.
struct Process {
    pid_t parent = 0;
    uid_t real_uid = 0;
    bool is_sudo = false;
};

std::optional<Process> process(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    if (!status)
        return std::nullopt;
    Process p;
    bool have_parent = false, have_uid = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "PPid:")
            have_parent = static_cast<bool>(fields >> p.parent);
        else if (key == "Uid:")
            have_uid = static_cast<bool>(fields >> p.real_uid);
    }
    if (!have_parent || !have_uid)
        return std::nullopt;
    // The program itself, not the name a process may give itself: the
    // file it runs must be root's and set-user-id, and be called sudo.
    char exe[4096];
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    struct stat st;
    if (n > 0 && stat((dir + "/exe").c_str(), &st) == 0) {
        const std::string_view path(exe, static_cast<size_t>(n));
        const std::string_view base = path.substr(path.rfind('/') + 1);
        p.is_sudo = base == "sudo" && st.st_uid == 0 && (st.st_mode & S_ISUID) != 0;
    }
    return p;
}

// Whether the parent process is sudo (with its own helper processes in
// between) run by `claimed`: "confirmed", "unconfirmed" (no sudo above, or
// run by another user), or "unchecked" where the platform shows no
// processes.
std::string sudo_parent(uid_t claimed)
{
    std::optional<Process> p = process(getppid());
    if (!p)
        return "unchecked";
    int sudos = 0;
    while (p && p->is_sudo && sudos < 8) {
        ++sudos;
        p = p->parent > 0 ? process(p->parent) : std::nullopt;
    }
    return sudos > 0 && p && p->real_uid == claimed ? "confirmed" : "unconfirmed";
}

} // namespace

std::string operator_identity()
{
    std::string out = "uid=" + id_text(getuid());
    const LoginUid login = login_uid();
    if (login.uid) {
        out += " login=" + id_text(*login.uid);
    } else if (!login.platform_has) {
        // The session's login name, which the kernel keeps where the
        // platform has no login uid (setlogin(2) on FreeBSD).
        if (const char *name = getlogin())
            out += " login-name=" + printable(name);
    }
    // Anyone can set SUDO_UID: it is a claim, said to be one, and checked
    // against the process that ran the tool where the platform shows it.
    if (const char *sudo = std::getenv("SUDO_UID")) {
        if (auto uid = number(sudo))
            out += " claimed-sudo-uid=" + id_text(*uid) + " sudo-parent=" + sudo_parent(*uid);
        else // one word, however it is made: a blank in it cannot add a field
            out += " claimed-sudo-uid=" + orvex::printable_bounded(sudo, kClaimMax, true) + " sudo-parent=unconfirmed";
    }
    return out;
}

void audit(const std::string &command, const std::string &what)
{
    const std::string line = command + ": " + what + " by operator " + operator_identity();
    syslog(LOG_AUTH | LOG_NOTICE, "%s", line.c_str());
}

} // namespace orvex::tool
