/*
 * log_text.h - text and times as they may stand in a log line or on an
 * operator's terminal.
 *
 * Whatever a user typed (a name at a login prompt) may reach a log line.
 * Such a line must not be able to start a line of its own, move the
 * terminal of whoever reads the log, or make one name read as another, so
 * every writer of a log line (the event logger, the library's error
 * messages, the PAM module, the tool) passes such text through
 * printable() here, and through nothing else.
 *
 *   printable("eve\nroot")          == "eve\\x0aroot"
 *   printable("rlo\xe2\x80\xae.exe") == "rlo\\xe2\\x80\\xae.exe"   (U+202E)
 *   printable("caf\xc3\xa9")        == "caf\xc3\xa9"              (kept)
 *
 * A small static library (orvex-log-text) that each binary of the project
 * links into itself, hidden: the library carries its own copy, so that on
 * the target, where the platform layer is not installed, it needs nothing
 * more than it did.
 */
#ifndef ORVEX_LOG_TEXT_H
#define ORVEX_LOG_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

// The length of the valid UTF-8 sequence at the start of `s` (not empty),
// or 0 when it does not start with one: stray continuation bytes, overlong
// forms, surrogates, values above U+10FFFF and a sequence cut short are
// all invalid.
size_t utf8_sequence(std::string_view s) noexcept;

// The code point of the valid UTF-8 sequence `seq` (as utf8_sequence()
// measured it).
unsigned code_point(std::string_view seq) noexcept;

// Whether the character `cp` acts on a terminal or on how the text around
// it is shown: the C0 controls, DEL, the C1 controls (U+0080 to U+009F),
// and every format character (Unicode's Cf: the bidirectional controls
// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, the
// zero-width characters U+200B to U+200D, U+2060, U+FEFF, U+180E, the
// soft hyphen, the tags ...) and the line and paragraph separators U+2028
// and U+2029, which can make a name read as another or break a line.
bool acts_on_display(unsigned cp) noexcept;

// Appends `text` to `out` with the backslash as \\ and, as \xHH, each byte
// of a character that acts_on_display() names (a raw byte 0x80 to 0x9f
// is no valid UTF-8 and so is escaped too) and of whatever is not valid
// UTF-8.  Every other character is kept as it is, so the result is what a
// shell's $'...' turns back into `text`.
void append_printable(std::string &out, std::string_view text);

// `text` as append_printable() writes it.
std::string printable(std::string_view text);

// The most bytes of one value that a log line carries: more tells nothing
// a reader needs and lets one value grow a line past what the log keeps.
inline constexpr size_t kLogValueMax = 256;

// `text` as printable() writes it when it has `max` bytes at most;
// otherwise its first characters within `max` bytes, escaped, and
// "...(N bytes)" with its whole length.  Every value a log line names
// goes through here.  `one_word`: the space is escaped too (\x20, and
// "...(N_bytes)"), for a value that must stay one word of its line, such
// as a claim in "key=value" form.
std::string printable_bounded(std::string_view text, size_t max = kLogValueMax, bool one_word = false);

// Seconds since the epoch as "YYYY-MM-DDTHH:MM:SSZ" (UTC); the number
// itself where the C library cannot convert it.
std::string iso8601_utc(int64_t seconds);

// "1 minute", "10 minutes"; with `between` " more": "10 more minutes".
std::string minutes_text(int64_t minutes, std::string_view between = "");

// "1 failed login", "3 failed logins".
std::string failed_logins_text(long count);

} // namespace orvex

#endif
