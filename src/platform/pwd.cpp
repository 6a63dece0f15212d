// pwd.cpp - the target's password lookup on this platform: the system's
// own database (NSS) for the accounts, with the login class and expiry
// from /etc/master.passwd for the accounts that file lists.
#include "platform/pwd.h"
#include "fd.h"
#include "nss_lookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kMasterPasswd = "/etc/master.passwd";

// The storage that the entry returned by getpwnam() points into.
struct Entry {
    std::string name, passwd, klass, gecos, dir, shell;
    struct passwd pw {};

    void publish()
    {
        pw.pw_name = name.data();
        pw.pw_passwd = passwd.data();
        pw.pw_class = klass.data();
        pw.pw_gecos = gecos.data();
        pw.pw_dir = dir.data();
        pw.pw_shell = shell.data();
    }
};

Entry current;

// Reads a whole decimal number (optionally negative); false for anything else.
template <typename T> bool parse_number(std::string_view text, T &out)
{
    if (text.empty())
        return false;
    std::string s(text);
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    out = static_cast<T>(v);
    return true;
}

// Parses one master.passwd line into `e`; false for comments and lines
// that are not ten fields.
bool parse_line(std::string_view line, Entry &e)
{
    if (line.empty() || line.front() == '#')
        return false;
    std::vector<std::string_view> f;
    for (size_t start = 0;;) {
        size_t colon = line.find(':', start);
        f.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (f.size() != 10)
        return false;
    long long change = 0, expire = 0;
    if (!parse_number(f[2], e.pw.pw_uid) || !parse_number(f[3], e.pw.pw_gid))
        return false;
    // Empty change and expiry fields mean 0, as on the target.
    if ((!f[5].empty() && !parse_number(f[5], change)) || (!f[6].empty() && !parse_number(f[6], expire)))
        return false;
    e.name = f[0];
    e.passwd = f[1];
    e.klass = f[4];
    e.pw.pw_change = static_cast<time_t>(change);
    e.pw.pw_expire = static_cast<time_t>(expire);
    e.gecos = f[7];
    e.dir = f[8];
    e.shell = f[9];
    return true;
}

// Looks `name` up in master.passwd.  Returns 1 when found, 0 when the file
// has no entry or does not exist, -1 with errno set when the file exists
// but cannot be read: the class and expiry of the account cannot be told
// then, and the lookup fails rather than hand out an entry without them.
int lookup_master(const char *name, Entry &e)
{
    platform::Fd fd = platform::open_regular(kMasterPasswd);
    if (!fd)
        return errno == ENOENT ? 0 : -1;
    std::string text;
    if (!platform::read_all(fd.get(), text))
        return -1;
    // Whole lines, however long, NUL bytes included (such a line is no entry).
    std::string_view rest(text);
    while (!rest.empty()) {
        std::string_view line = platform::next_line(rest);
        Entry candidate;
        if (line.find('\0') == std::string_view::npos && parse_line(line, candidate) && candidate.name == name) {
            e = std::move(candidate);
            return 1;
        }
    }
    return 0;
}

} // namespace

struct passwd *getpwnam(const char *name)
{
    if (!name)
        return nullptr;
    const int saved_errno = errno;
    Entry master;
    const int listed = lookup_master(name, master);
    if (listed < 0)
        return nullptr; // errno tells why
    platform::NssEntry n;
    const int known = platform::nss_lookup(name, n);
    if (known < 0)
        return nullptr; // errno tells why
    if (known == 0 && listed == 0) {
        errno = saved_errno; // no such user: no error
        return nullptr;
    }
    Entry e;
    if (known == 1) {
        // The account is the system's; master.passwd adds its class and
        // expiry, or, where it does not list it, the account has no class
        // ("default") and does not expire.
        e.name = n.name;
        e.passwd = n.passwd;
        e.gecos = n.gecos;
        e.dir = n.dir;
        e.shell = n.shell;
        e.pw.pw_uid = n.uid;
        e.pw.pw_gid = n.gid;
        if (listed == 1) {
            e.klass = std::move(master.klass);
            e.pw.pw_change = master.pw.pw_change;
            e.pw.pw_expire = master.pw.pw_expire;
        }
    } else {
        // Listed in master.passwd alone: the entry is that file's, as on
        // the target.
        e = std::move(master);
    }
    current = std::move(e);
    current.publish();
    errno = saved_errno;
    return &current.pw;
}

void endpwent(void) {}
