// checks.h - what the module makes sure of before it asks the store or the
// library: the user name is one the store may hold, and the account
// exists.
//
// The store itself is asked through its typed interface (store.h), which
// tells "cannot tell" apart from "not locked out"; the login window is
// the one decision of login_window.h.
#ifndef ORVEX_PAM_CHECKS_H
#define ORVEX_PAM_CHECKS_H

#include "user_name.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvex::pam {

// `text` as every log line writes it (orvex::printable_bounded: control
// characters C0 and C1, DEL, format characters and separators and bytes
// that are no valid UTF-8 as \xHH, the backslash as \\, cut after
// orvex::kLogValueMax bytes): names come from whatever a client typed at a
// login prompt.
std::string printable(std::string_view text);

// Why `user` is no name the store may hold (empty, too long, holding a
// control character), or "" when it is one: the store's own rule, which
// the tool takes too.
using store::user_name_problem;

// A password entry as the module needs it.  `found` is false both for an
// unknown user and for a database that cannot be read; `problem` tells the
// second ("Permission denied").
struct Account {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0; // the primary group
    std::string problem;
};

// Looks `user` up in the platform's password database, the one that the
// library's login classes read.
Account find_account(const char *user);

} // namespace orvex::pam

#endif
