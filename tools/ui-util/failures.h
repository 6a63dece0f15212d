// failures.h - the records of recent failed logins as the tool shows them
// (lockout attempts USER, and the last failure in lockout list): each
// failure's time in ISO 8601, its service, its source (the remote host)
// and its terminal, as faillock --user shows a user's tally.  The records
// come from the store's typed interface (store::recorded_failures).
#ifndef ORVEX_TOOL_FAILURES_H
#define ORVEX_TOOL_FAILURES_H

#include "output.h"
#include "store.h"

#include <string>
#include <vector>

namespace orvex::tool {

// The records of `user` in `answer`: those of the line whose name is the
// user's first 127 bytes (the first such line, as the counter raises it);
// null when the user has no count.
const store::UserFailures *failures_of(const store::FailuresAnswer &answer, const std::string &user);

// "192.0.2.7", or "tty1" when no remote host was given, or "-": where a
// failure came from, terminal-safe.
std::string failure_source(const store::Failure &f);

// The failures as an aligned table under a heading, one line each, oldest
// first: "When  Service  Source  Terminal".
std::vector<std::string> failure_table(const std::vector<store::Failure> &failures);

// The members of a failure's JSON object: time (ISO 8601), epoch, service,
// host, tty (empty texts as "").
void failure_json(Json &j, const store::Failure &f);

} // namespace orvex::tool

#endif
