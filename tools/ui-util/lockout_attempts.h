// lockout_attempts.h - lockout attempts: the stored counts of failed
// logins, which no exported function hands out (the store's typed
// interface does).
#ifndef ORVEX_TOOL_LOCKOUT_ATTEMPTS_H
#define ORVEX_TOOL_LOCKOUT_ATTEMPTS_H

#include "command.h"

namespace orvex::tool {

// The exit status of a look at the store (check, list, count, attempts)
// that the store cannot answer: its folder or a file is refused, or cannot
// be read.
inline constexpr int kExitCannotTell = 3;

int run_attempts(const Invocation &inv);

} // namespace orvex::tool

#endif
