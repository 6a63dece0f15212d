// pwd.cpp - the target's password lookup: /etc/master.passwd when it
// exists, otherwise the system's own database.
#include "platform/pwd.h"
#include "fd.h"
#include "nss_lookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
// has no entry, -1 when the file does not exist.  A file that exists but
// cannot be opened or read counts as having no entry: falling back to the
// system's database then would hand out an entry without the class and
// expiry that master.passwd gives the account.
int lookup_master(const char *name, Entry &e)
{
    platform::Fd fd(::open(kMasterPasswd, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? -1 : 0;
    std::string text;
    if (!platform::read_all(fd.get(), text))
        return 0;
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
    Entry e;
    int found = lookup_master(name, e);
    if (found < 0) {
        platform::NssEntry n;
        if (!platform::nss_lookup(name, n))
            return nullptr;
        e.name = n.name;
        e.passwd = n.passwd;
        e.gecos = n.gecos;
        e.dir = n.dir;
        e.shell = n.shell;
        e.pw.pw_uid = n.uid;
        e.pw.pw_gid = n.gid;
    } else if (found == 0) {
        return nullptr;
    }
    current = std::move(e);
    current.publish();
    return &current.pw;
}

void endpwent(void) {}
