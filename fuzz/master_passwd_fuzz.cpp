// master_passwd_fuzz.cpp - the password lookup over any /etc/master.passwd.
//
// The input is the file's content.  The names looked up are the first
// fields of its lines, and root.  For a file of text (no NUL byte) the entry
// found must be that of the first line with this name in the ten-field
// format name:password:uid:gid:class:change:expire:gecos:home:shell, whole
// however long the line, with numeric ids and an empty or numeric change
// and expiry; no such line means no entry.
#include "fuzz_store.h"
#include "platform/pwd.h"
#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace orvex::fuzz;

namespace {

struct Want {
    std::string name, klass, shell;
    long long uid, gid, expire;
};

bool number(std::string_view text, long long &out, bool empty_is_zero)
{
    if (text.empty()) {
        out = 0;
        return empty_is_zero;
    }
    std::string s(text);
    char *end;
    errno = 0;
    out = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

std::optional<Want> expected(std::string_view content, const std::string &name)
{
    for (std::string_view line : whole_lines(content)) {
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string_view> f;
        for (size_t start = 0;; ) {
            size_t colon = line.find(':', start);
            f.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        long long uid, gid, change, expire;
        if (f.size() != 10 || f[0] != name || !number(f[2], uid, false) || !number(f[3], gid, false) ||
            !number(f[5], change, true) || !number(f[6], expire, true))
            continue;
        return Want{std::string(f[0]), std::string(f[4]), std::string(f[9]), uid, gid, expire};
    }
    return std::nullopt;
}

std::string show(const std::optional<Want> &w)
{
    if (!w)
        return "<no entry>";
    return w->name + ":" + std::to_string(w->uid) + ":" + std::to_string(w->gid) + ":" + w->klass + ":" +
           std::to_string(w->expire) + ":" + w->shell;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    // The system's own database knows nobody: every entry found is the
    // file's (an account that both know takes its ids from the system's).
    if (!orvex::sandbox::write_etc("nsswitch.conf", "passwd: files\ngroup: files\n") ||
        !orvex::sandbox::write_etc("passwd", ""))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string content(reinterpret_cast<const char *>(data), size);
    if (!orvex::sandbox::write_etc("master.passwd", content))
        std::abort();
    std::set<std::string> names{"root"};
    for (std::string_view line : whole_lines(content)) {
        if (names.size() >= 4)
            break;
        names.insert(std::string(line.substr(0, line.find_first_of(":\n"))).c_str());
    }
    const bool text = content.find('\0') == std::string::npos;
    for (const std::string &name : names) {
        struct passwd *pw = getpwnam(name.c_str());
        endpwent();
        std::optional<Want> got;
        if (pw) {
            FUZZ_CHECK(pw->pw_name && pw->pw_passwd && pw->pw_class && pw->pw_gecos && pw->pw_dir && pw->pw_shell,
                       "an entry with a null text", content, name, "");
            got = Want{pw->pw_name, pw->pw_class, pw->pw_shell, static_cast<long long>(pw->pw_uid),
                       static_cast<long long>(pw->pw_gid), static_cast<long long>(pw->pw_expire)};
        }
        if (!text)
            continue; // NUL bytes lie outside the format: only memory safety counts
        std::optional<Want> want = expected(content, name);
        if (want) { // the ids as the entry's types hold them
            want->uid = static_cast<uid_t>(want->uid);
            want->gid = static_cast<gid_t>(want->gid);
        }
        FUZZ_CHECK(show(got) == show(want), "getpwnam's entry", content, show(want), show(got));
    }
    return 0;
}
