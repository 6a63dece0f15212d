// output.h - how the tool writes what it reports: names made safe for a
// terminal, times in ISO 8601 UTC, and JSON for scripts.
//
// User names in the store come from failed logins, so they are whatever a
// remote client typed: control bytes in them must never reach an
// operator's terminal raw, and JSON output must stay valid whatever bytes
// a name holds.
#ifndef ORVEX_TOOL_OUTPUT_H
#define ORVEX_TOOL_OUTPUT_H

#include "log_text.h" // minutes_text, failed_logins_text

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::tool {

// `text` safe to show on a terminal and typed back as $'...': the one
// escaping of the project (orvex::printable_bounded, src/log_text/log_text.h),
// which every log line uses as well, with its bound on the length.
std::string printable(std::string_view text);

// A name from a lock record as printable() shows it, marked "[cut]" when
// `cut`: it was cut to the record's 64 bytes from a longer one.
std::string shown_name(const char *record_user, bool cut);

// Whether a name from a lock record fills its 64 bytes (and so may have
// been cut from a longer one).
bool fills_record(const char *record_user);

// Prints `line` and a newline on standard output.
void say(const std::string &line);

// Seconds since the epoch as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601_utc(int64_t seconds);

// The rows as lines of columns two blanks apart, each column as wide as its
// widest cell on a terminal (a printable() text: one column per character),
// the last one unpadded.
std::vector<std::string> aligned(const std::vector<std::vector<std::string>> &rows);

// Builds one JSON text.  Strings are escaped as JSON requires, and the
// characters that printable() escapes as \uXXXX; other valid UTF-8
// is kept as it is, and each byte that is not part of a valid UTF-8
// sequence becomes U+FFFD, so the result is always valid JSON.
//
//   Json j;
//   j.begin_object().key("count").number(2).end_object();
//   j.text() == "{\"count\":2}"
class Json {
public:
    Json &begin_object();
    Json &end_object();
    Json &begin_array();
    Json &end_array();
    Json &key(std::string_view name);
    Json &string(std::string_view value);
    Json &number(int64_t value);
    Json &boolean(bool value);
    Json &null();

    const std::string &text() const { return out_; }

private:
    void before_value();

    std::string out_;
    // One entry per open object or array: whether it holds a member yet.
    std::vector<bool> nonempty_;
    bool after_key_ = false;
};

} // namespace orvex::tool

#endif
