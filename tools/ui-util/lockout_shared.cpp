// lockout_shared.cpp - the store's files for the help, "cannot tell", and
// the names that the commands that count take.
#include "lockout_shared.h"

#include "account.h"
#include "lockout_attempts.h"
#include "output.h"
#include "store.h"
#include "user_name.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvex::tool {

namespace {

// What each of the store's files holds, from the store's table: the lock
// file, the counter file, and the records folder (the table's third file is
// the single records file of earlier versions, which the folder takes in).
struct Role {
    const char *path, *role;
};
constexpr Role kFileRoles[] = {
    {store::kLockFile, "the locks, one line each"},
    {store::kAttemptsFile, "the counts of consecutive failed logins, one line per user"},
    {store::kRecordsFolder, "the records of recent failed logins, one file per account: time, service, remote host, "
                            "terminal"},
};

} // namespace

std::string store_files_text()
{
    std::string text;
    for (const Role &r : kFileRoles)
        text += std::string("  ") + r.path + "  " + r.role + "\n";
    return text;
}

std::string needs_root_hint(const std::string &why)
{
    // Not root, or root without the privileges to open root's files (a
    // process whose capabilities were taken away).
    const std::string denied = std::string(": ") + std::strerror(EACCES);
    const bool refused_access = why.size() >= denied.size() && why.compare(why.size() - denied.size(), denied.size(), denied) == 0;
    if (::geteuid() == 0 && !refused_access)
        return {};
    return " (the lock-out store is root's alone: run ui-util as root, with sudo)";
}

int cannot_tell(const Invocation &inv, const std::string &why)
{
    return inv.failure("cannot tell: " + why + needs_root_hint(why), kExitCannotTell);
}

const std::string *counted_user_operand(const Invocation &inv, bool known, int &status)
{
    status = kExitUsage;
    const std::string *user = user_operand(inv);
    if (!user)
        return nullptr;
    if (const std::string problem = store::user_name_problem(*user); !problem.empty()) {
        inv.usage_error("USER: " + problem + ": no login counts such a name");
        return nullptr;
    }
    status = kExitFailed;
    if (!known)
        return user;
    const Account account = find_account(*user);
    if (!account.entry && !account.problem.empty()) {
        inv.failure("cannot tell whether " + printable(*user) + " has an account: " + account.problem);
        return nullptr;
    }
    if (!account.entry) {
        inv.failure(printable(*user) + " has no account in the password database: no login counts a failure of it");
        return nullptr;
    }
    return user;
}

} // namespace orvex::tool
