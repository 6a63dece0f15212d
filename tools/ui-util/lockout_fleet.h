// lockout_fleet.h - the lockout family's --fleet forms: list, attempts,
// unlock and reset of the lock-out shared by the hosts of a fleet, through
// the fleet's client (src/fleet/) as the PAM module reaches it, with the
// fleet options of the module's configuration file.
#ifndef ORVEX_TOOL_LOCKOUT_FLEET_H
#define ORVEX_TOOL_LOCKOUT_FLEET_H

#include "command.h"

namespace orvex::tool {

// lockout list --fleet: the users the fleet holds a lock of.
int fleet_list(const Invocation &inv);
// lockout attempts --fleet [USER]: the fleet's counts.
int fleet_attempts(const Invocation &inv);
// lockout unlock --fleet USER and reset --fleet USER: the fleet's lock and
// count of USER go, and this host's local lock of USER with them when it
// was only the fleet's copy (a lock an operator made here stays).
int fleet_forget(const Invocation &inv, bool reset);

} // namespace orvex::tool

#endif
