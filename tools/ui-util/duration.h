// duration.h - the length of a lock as an operator types it: "90s", "15m",
// "2h", "1d", a bare number (minutes, as it always was), or "never".
//
// The store locks by whole minutes, so a length in seconds is rounded up
// to the next minute: a lock is never shorter than asked.  "never" is the
// lock without end, which the store keeps as the unlock time INT32_MAX:
// login_lock_add(INT32_MAX, ...) makes it, as the PAM module's
// unlock_time=never does, and so does every length longer than the store
// can hold (about 68 years).
//
//   auto d = parse_duration("90s");   // d->seconds == 90, d->minutes() == 2
//   parse_duration("never")->forever  // true
//   parse_duration("15 m")            // nullopt: no blank, no other unit
#ifndef ORVEX_TOOL_DURATION_H
#define ORVEX_TOOL_DURATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::tool
{

// The minutes that ask the store for a lock without end.
inline constexpr int32_t kForeverMinutes = INT32_MAX;

struct Duration {
    bool forever = false;
    int64_t seconds = 0; // as typed (a bare number times 60); 0 when forever

    // The whole minutes of the lock, rounded up; kForeverMinutes for never.
    int32_t minutes() const;
    // Whether the minutes say less than was typed (seconds not a whole
    // number of minutes).
    bool rounded() const { return !forever && seconds % 60 != 0; }
};

// The longest length typed: INT32_MAX minutes.  Every length longer than
// the store can hold with an end (35791394 minutes, about 68 years) makes
// a lock without end, as "never" does.
inline constexpr int64_t kMaxDurationSeconds = int64_t{INT32_MAX} * 60;

// `text` as a duration: digits and one of the units s, m, h, d, or digits
// alone (minutes), or "never".  Nothing else: no sign, no blank, no
// fraction, no second unit; nullopt too beyond kMaxDurationSeconds.
std::optional<Duration> parse_duration(std::string_view text);

// What the usage errors say a duration is.
inline constexpr const char *kDurationForms = "90s, 15m, 2h or 1d (a bare number counts minutes), or never";

// "90 seconds", "2 minutes", "1 hour", "3 days" (the unit it was typed in,
// for a whole number of it), or "never".
std::string duration_text(const Duration &d);

} // namespace orvex::tool

#endif
