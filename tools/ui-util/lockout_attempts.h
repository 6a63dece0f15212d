// lockout_attempts.h - lockout attempts: the stored counts of failed
// logins.  Its own file because it reads them through the library's
// internal store reader rather than an exported function.
#ifndef ORVEX_TOOL_LOCKOUT_ATTEMPTS_H
#define ORVEX_TOOL_LOCKOUT_ATTEMPTS_H

#include "command.h"
#include "login_lock_counts.h"

#include <optional>
#include <string>
#include <vector>

namespace orvex::tool {

int run_attempts(const Invocation &inv);

// The counts as stored, for the commands that show or forget them beside
// the locks; nullopt, with errno set, when the counter file cannot be read.
std::optional<std::vector<store::StoredCount>> stored_counts();

// The stored count of `user` in `counts`: the line whose name is the user's
// first 127 bytes, as every lookup of the store matches it; null for none.
const store::StoredCount *count_of(const std::vector<store::StoredCount> &counts, const std::string &user);

} // namespace orvex::tool

#endif
