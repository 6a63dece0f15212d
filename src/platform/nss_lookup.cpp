// nss_lookup.cpp - the system's own password database (getpwnam_r).
#include "nss_lookup.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool nss_lookup(const char *name, NssEntry &entry)
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd pw, *result = nullptr;
    int rc;
    while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !result)
        return false;
    entry.name = pw.pw_name;
    entry.passwd = pw.pw_passwd ? pw.pw_passwd : "";
    entry.gecos = pw.pw_gecos ? pw.pw_gecos : "";
    entry.dir = pw.pw_dir ? pw.pw_dir : "";
    entry.shell = pw.pw_shell ? pw.pw_shell : "";
    entry.uid = pw.pw_uid;
    entry.gid = pw.pw_gid;
    return true;
}

} // namespace platform
