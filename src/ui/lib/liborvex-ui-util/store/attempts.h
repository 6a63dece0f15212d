// attempts.h - the counter file's line rules that the store's calls share
// (attempts.cpp): the count a failure stores, the counter line, and the
// logger's mode for the counter's events.
#ifndef ORVEX_UI_UTIL_STORE_ATTEMPTS_H
#define ORVEX_UI_UTIL_STORE_ATTEMPTS_H

#include <optional>
#include <string>

namespace orvex::store {

// The count that a failed login stores over `stored`: 1 for a count
// outside the format, saturated at the largest int.
int raise_count(long stored);
// The counter line of `key` with `count`, or none (logged, errno
// ENAMETOOLONG) when it would not fit a line: never written cut.
std::optional<std::string> checked_line(const std::string &key, int count);
// Sets the event logger's mode for the counter's events.
void set_counter_logging();

} // namespace orvex::store

#endif
