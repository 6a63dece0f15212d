// families.h - the tool's top-level commands, one source file each.  A new
// family is a file defining its table and one entry in main.cpp.
#ifndef ORVEX_TOOL_FAMILIES_H
#define ORVEX_TOOL_FAMILIES_H

#include "command.h"

namespace orvex::tool {

const Command &root_command();   // main.cpp: ui-util itself
const Command &lockout_family(); // lockout.cpp: the lock-out store
const Command &demo_command();   // demo.cpp: the lock-out cycle in a sandbox
const Command &access_command(); // access.cpp: a user's login window
const Command &perms_command();  // perms.cpp: a user's permission masks

} // namespace orvex::tool

#endif
