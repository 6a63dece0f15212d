// audit.cpp - the operator's identity, and the audit line of a change.
#include "audit.h"

#include "output.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h> // the system's own entry: only names by user id are needed
#include <string_view>
#include <syslog.h>
#include <unistd.h>

namespace orvex::tool {

namespace {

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

// The session's login user id; none when no login set it (4294967295).
std::optional<uid_t> login_uid()
{
    std::ifstream in("/proc/self/loginuid");
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    auto uid = number(text);
    if (!uid || *uid == static_cast<uid_t>(-1))
        return std::nullopt;
    return uid;
}

} // namespace

std::string operator_identity()
{
    std::string out = "uid=" + id_text(getuid());
    if (auto uid = login_uid())
        out += " login=" + id_text(*uid);
    if (const char *sudo = std::getenv("SUDO_UID"))
        if (auto uid = number(sudo))
            out += " sudo=" + id_text(*uid);
    return out;
}

void audit(const std::string &command, const std::string &what)
{
    const std::string line = command + ": " + what + " by operator " + operator_identity();
    syslog(LOG_AUTH | LOG_NOTICE, "%s", line.c_str());
}

} // namespace orvex::tool
