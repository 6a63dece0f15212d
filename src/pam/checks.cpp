// checks.cpp - the module's checks before it asks the library.
#include "checks.h"

#include "log_text.h"
#include "platform/pwd.h"

#include <cerrno>
#include <cstring>

namespace orvex::pam {

std::string printable(std::string_view text) { return orvex::printable_bounded(text); }

Account find_account(const char *user)
{
    // A lookup answers "no such user" and "cannot tell" alike with null;
    // only errno, cleared before the call, tells them apart.  These values
    // are what lookups leave for a name that simply is not there.
    Account account;
    errno = 0;
    struct passwd *pw = getpwnam(user);
    const int error = errno;
    if (pw) {
        account.found = true;
        account.uid = pw->pw_uid;
        account.gid = pw->pw_gid;
    } else if (error != 0 && error != ENOENT && error != ESRCH && error != EBADF && error != EPERM) {
        account.problem = std::strerror(error);
    }
    endpwent();
    return account;
}

} // namespace orvex::pam
