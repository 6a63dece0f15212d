// lockout_shared.h - what the lockout commands share: the store's files as
// the help names them, the answer of a store that cannot tell, and the
// rule for the names the commands that count and lock take.
#ifndef ORVEX_TOOL_LOCKOUT_SHARED_H
#define ORVEX_TOOL_LOCKOUT_SHARED_H

#include "command.h"

#include <string>

namespace orvex::tool {

// The store's files, one line each ("  /var/db/login-locks  the locks"), in
// the store's own table: the help shows these, and the tests hold the
// manual and the README to them.
std::string store_files_text();

// "cannot tell: WHY", the answer of a look at a store that cannot tell
// (kExitCannotTell); run by another user than root it adds that the store
// needs root.
int cannot_tell(const Invocation &inv, const std::string &why);

// After a failure of the store that `why` explains: that the store needs
// root, for a user that is not root or a process refused access (EACCES);
// "" otherwise.
std::string needs_root_hint(const std::string &why);

// The first operand as the name of a user whose failed logins are counted
// (fail, lock): the name rule of the PAM module (store::user_name_problem),
// so that the tool makes no record that a login could not; and, for
// `known`, an account in the password database.  Null after the refusal,
// which is reported, with its exit status in `status`.
const std::string *counted_user_operand(const Invocation &inv, bool known, int &status);

} // namespace orvex::tool

#endif
