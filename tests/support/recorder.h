// recorder.h - what the library hands to the event logger and to syslog,
// recorded by the test program's own definitions of logging_event(),
// logging_set_mode(), syslog() and vsyslog(), which take the place of the
// platform's as the process loads.  Also a controllable clock: time() of the
// test program answers the fixed time when one is set.
#ifndef ORVEX_TEST_RECORDER_H
#define ORVEX_TEST_RECORDER_H

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

struct Event {
    int priority;
    std::string tag;
    const char *const *tags;        // the list pointer as passed
    std::string message;            // the format applied to the arguments
    std::vector<std::string> args;  // one per argument name; 64-bit masks in hex
};

struct LogLine {
    int priority;
    std::string text;
};

std::vector<Event> &events();
std::vector<LogLine> &log_lines();
std::vector<int> &logging_modes();
void clear_records();
// The recorded event tags, in order.
std::vector<std::string> event_tags();

// Fixes the clock that the library reads; nullopt gives the real time back.
void set_time(std::optional<time_t> now);
std::optional<time_t> fixed_time();

} // namespace orvex::test

#endif
