// audit.h - the system-log line that names the operator behind each change
// the tool makes to the store.
//
// The library's own event says what changed ("Account for user 'bob' has
// been unlocked"), and an expiry emits the same event; the audit line
// beside it says that an operator did it, and who.
#ifndef ORVEX_TOOL_AUDIT_H
#define ORVEX_TOOL_AUDIT_H

#include <string>

namespace orvex::tool {

// The operator as the system knows it: "uid=0(root)", then the session's
// login user ("login=1000(alice)", from /proc/self/loginuid, which su and
// sudo leave as it was; where the platform has no login uid, the login
// name the kernel keeps, "login-name=alice", from getlogin()), then, when
// SUDO_UID is set, the user it names marked as a claim of the environment
// ("claimed-sudo-uid=1000(alice)") and whether the process that ran the
// tool bears it out ("sudo-parent=confirmed": a set-user-id sudo of root's,
// itself run by that user; "unconfirmed"; "unchecked" where the platform
// shows no processes).
std::string operator_identity();

// Logs "<command>: <what> by operator <identity>" at auth.notice.
void audit(const std::string &command, const std::string &what);

} // namespace orvex::tool

#endif
