// system_log.h - where the tool's log messages and events go.
//
// The library reports its failures with syslog() and hands its events to
// the platform's logging_event(), which formats them into syslog() as
//   [TAG flags="128" username="alice"] TAG: Account for user 'alice' ...
// The tool defines syslog() and vsyslog() itself, so every line of both
// kinds passes through system_log.cpp on its way to the system log:
//
//  - normally each line goes on to the system's own vsyslog() unchanged
//    (operators find the events where they always do), and a line of
//    severity err or worse is also shown on standard error, since the
//    operator at the terminal needs the reason a command failed;
//  - in the demo each line is shown on standard output instead and never
//    logged: the demo's events are not real and must not reach the
//    machine's log.
#ifndef ORVEX_TOOL_SYSTEM_LOG_H
#define ORVEX_TOOL_SYSTEM_LOG_H

#include <string>
#include <vector>

namespace orvex::tool::system_log {

// From now on, show every line on standard output instead of logging it.
void show_instead_of_logging();

// The tags of the events shown since the last call, in order.
std::vector<std::string> take_shown_events();

} // namespace orvex::tool::system_log

#endif
