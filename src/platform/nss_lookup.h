// nss_lookup.h - the system's own password database, reduced to the fields
// that the target's entry shares with it.  Kept apart from pwd.cpp because
// it needs the C library's <pwd.h>.
#ifndef PLATFORM_PWD_NSS_LOOKUP_H
#define PLATFORM_PWD_NSS_LOOKUP_H

#include <string>
#include <sys/types.h>

namespace platform {

struct NssEntry {
    std::string name, passwd, gecos, dir, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

// 1 when the system's database has an entry for `name`, 0 when it has
// none, -1 with errno set when it cannot tell (a source that fails).
int nss_lookup(const char *name, NssEntry &entry);

} // namespace platform

#endif
