// nss_lookup.cpp - the system's own password database (getpwnam_r).
#include "nss_lookup.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

int nss_lookup(const char *name, NssEntry &entry)
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd pw, *result = nullptr;
    int rc;
    while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!result) {
        // Not found is rc 0 or one of the values that lookups give for a
        // name that simply is not there.
        if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM)
            return 0;
        errno = rc;
        return -1;
    }
    entry.name = pw.pw_name;
    entry.passwd = pw.pw_passwd ? pw.pw_passwd : "";
    entry.gecos = pw.pw_gecos ? pw.pw_gecos : "";
    entry.dir = pw.pw_dir ? pw.pw_dir : "";
    entry.shell = pw.pw_shell ? pw.pw_shell : "";
    entry.uid = pw.pw_uid;
    entry.gid = pw.pw_gid;
    return 1;
}

} // namespace platform
