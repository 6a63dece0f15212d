// account.cpp - the password lookup of the commands about a user.
#include "account.h"

#include "platform/pwd.h"

#include <cerrno>
#include <cstring>

namespace orvex::tool {

Account find_account(const std::string &user)
{
    // getpwnam answers "no such user" and "cannot tell" alike with null;
    // only errno, cleared before the call, tells them apart.  These values
    // are what lookups set for a name that simply is not there.
    errno = 0;
    Account account;
    account.entry = getpwnam(user.c_str());
    const int error = errno;
    endpwent();
    if (!account.entry && error != 0 && error != ENOENT && error != ESRCH && error != EBADF && error != EPERM)
        account.problem = std::strerror(error);
    return account;
}

} // namespace orvex::tool
