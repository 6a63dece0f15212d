// account.h - a user's password entry, as the commands about a user look it
// up: an account that does not exist is an answer, a password database
// that cannot be read is not.
#ifndef ORVEX_TOOL_ACCOUNT_H
#define ORVEX_TOOL_ACCOUNT_H

#include <string>

struct passwd; // the target's entry, platform/pwd.h

namespace orvex::tool {

struct Account {
    // The entry, in the password database's storage until its next lookup;
    // null when there is none.
    struct passwd *entry = nullptr;
    // Why there is none: empty when the database has no such user, else
    // the reason it could not be read ("Permission denied").
    std::string problem;
};

Account find_account(const std::string &user);

} // namespace orvex::tool

#endif
