// lockout_attempts.h - lockout attempts: the stored counts of failed
// logins, which no exported function hands out (the store's typed
// interface does).
#ifndef ORVEX_TOOL_LOCKOUT_ATTEMPTS_H
#define ORVEX_TOOL_LOCKOUT_ATTEMPTS_H

#include "command.h"
#include "store.h"

#include <string>
#include <vector>

namespace orvex::tool {

// The exit status of a look at the store (check, list, count, attempts)
// that the store cannot answer: its folder or a file is refused, or cannot
// be read.
inline constexpr int kExitCannotTell = 3;

int run_attempts(const Invocation &inv);

// The stored count of `user` in `counts`: the line whose name is the user's
// first 127 bytes, as every lookup of the store matches it; null for none.
const store::StoredCount *count_of(const std::vector<store::StoredCount> &counts, const std::string &user);

} // namespace orvex::tool

#endif
