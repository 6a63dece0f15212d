// lockout_attempts.h - lockout attempts: the stored counts of failed
// logins.  Its own file because it reads them through the library's
// internal store reader rather than an exported function.
#ifndef ORVEX_TOOL_LOCKOUT_ATTEMPTS_H
#define ORVEX_TOOL_LOCKOUT_ATTEMPTS_H

#include "command.h"

namespace orvex::tool {

int run_attempts(const Invocation &inv);

} // namespace orvex::tool

#endif
