// accounts.h - what the module asks of an account beyond its entry: whether
// it is one of admin_group's members, and whether /etc/passwd lists it.
#ifndef ORVEX_PAM_ACCOUNTS_H
#define ORVEX_PAM_ACCOUNTS_H

#include <string>
#include <sys/types.h>

namespace orvex::pam {

// Whether `user`, whose primary group is `primary` (from the account's
// one lookup), belongs to `group`, as its primary group or as a listed
// member.  False, with `problem` set, when the group cannot be looked up.
bool in_group(const char *user, gid_t primary, const std::string &group, std::string &problem);

// Whether /etc/passwd itself lists `user` (the local accounts, apart from
// those that NSS brings from a directory service).  False when it cannot
// be read, with `problem` set.
bool local_user(const char *user, std::string &problem);

} // namespace orvex::pam

#endif
