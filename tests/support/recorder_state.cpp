// recorder_state.cpp - what the recorder has seen, and the fixed clock.
// Linked into every test program, so that every fixture can reset it; the
// definitions that take the platform's place are in recorder.cpp.
#include "recorder.h"

namespace orvex::test {

namespace {
std::optional<time_t> fixed;
}

std::optional<time_t> fixed_time() { return fixed; }

std::vector<Event> &events()
{
    static std::vector<Event> v;
    return v;
}

std::vector<LogLine> &log_lines()
{
    static std::vector<LogLine> v;
    return v;
}

std::vector<int> &logging_modes()
{
    static std::vector<int> v;
    return v;
}

void clear_records()
{
    events().clear();
    log_lines().clear();
    logging_modes().clear();
}

std::vector<std::string> event_tags()
{
    std::vector<std::string> tags;
    for (const Event &e : events())
        tags.push_back(e.tag);
    return tags;
}

void set_time(std::optional<time_t> now) { fixed = now; }

} // namespace orvex::test

