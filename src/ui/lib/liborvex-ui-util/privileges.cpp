// privileges.cpp - switching the process's user and group identities.
//
// privileges_become_user() takes on a user's effective ids and groups and
// privileges_become_root() takes root's back; privileges_become_realuser()
// sets real and effective ids alike, so that root cannot be taken back.  The
// group side always changes before the user side: once the effective user
// is no longer root, the process may no longer change its groups.
//
// A failing step returns 0 at once and leaves what earlier steps changed:
// callers treat 0 as "identity unknown" and stop.  Nothing is logged, and
// errno is what the failing call set.  Identities belong to the whole
// process; callers switch from one thread at a time.
#include "export.h"
#include "orvex-ui-util.h"
#include "platform/pwd.h"

#include <grp.h>
#include <unistd.h>

namespace {

// Root's identity: user and group 0, with the groups of the user "root".
constexpr uid_t kRootUid = 0;
constexpr gid_t kRootGid = 0;
constexpr const char *kRootName = "root";

} // namespace

// 1 when the process runs with `user`'s effective ids, 0 otherwise (an
// unknown user changes nothing).  The groups are set to the user's whenever
// the effective user or group changes: a switch from root to a user in
// root's own group would otherwise keep root's groups (shadow, operator)
// in a process meant to act as that user.  The effective group is set only
// when it differs; a user already in place changes nothing.
ORVEX_EXPORT int privileges_become_user(const char *user) noexcept
{
    if (!user) {
        errno = EINVAL;
        return 0;
    }
    struct passwd *pw = getpwnam(user);
    if (!pw)
        return 0;
    // Both read before anything changes.
    const bool group_changes = getegid() != pw->pw_gid;
    const bool user_changes = geteuid() != pw->pw_uid;
    if ((group_changes || user_changes) && initgroups(pw->pw_name, pw->pw_gid) != 0)
        return 0;
    if (group_changes && setegid(pw->pw_gid) != 0)
        return 0;
    if (!user_changes)
        return 1;
    return seteuid(pw->pw_uid) == 0 ? 1 : 0;
}

// 1 when the process runs with root's effective ids and groups again.  The
// groups come last: they can be set only once the effective user is root.
ORVEX_EXPORT int privileges_become_root(void) noexcept
{
    if (setegid(kRootGid) != 0)
        return 0;
    if (seteuid(kRootUid) != 0)
        return 0;
    return initgroups(kRootName, kRootGid) == 0 ? 1 : 0;
}

// 1 when the process's real, effective and saved ids are now `user`'s (an
// unknown user changes nothing).
ORVEX_EXPORT int privileges_become_realuser(const char *user) noexcept
{
    if (!user) {
        errno = EINVAL;
        return 0;
    }
    struct passwd *pw = getpwnam(user);
    if (!pw)
        return 0;
    if (initgroups(pw->pw_name, pw->pw_gid) != 0)
        return 0;
    if (setgid(pw->pw_gid) != 0)
        return 0;
    return setuid(pw->pw_uid) == 0 ? 1 : 0;
}
