// duration.cpp - reading the length of a lock with its unit.
#include "duration.h"
#include "store.h"

#include <charconv>

namespace orvex::tool
{

namespace
{

struct Unit {
    char suffix;
    int64_t seconds;
    const char *one, *many;
};

constexpr Unit kUnits[] = {
    {'s', 1, "second", "seconds"},
    {'m', 60, "minute", "minutes"},
    {'h', 3600, "hour", "hours"},
    {'d', 86400, "day", "days"},
};

constexpr const Unit &kMinutes = kUnits[1];

const Unit *unit_of(char suffix)
{
    for (const Unit &u : kUnits)
        if (u.suffix == suffix)
            return &u;
    return nullptr;
}

} // namespace

int32_t Duration::minutes() const
{
    if (forever)
        return kForeverMinutes;
    // Within kMaxDurationSeconds, the minutes fit an int32_t.
    return static_cast<int32_t>(store::whole_minutes(seconds));
}

std::optional<Duration> parse_duration(std::string_view text)
{
    if (text == "never")
        return Duration{true, 0};
    const Unit *unit = &kMinutes;
    if (!text.empty() && (text.back() < '0' || text.back() > '9')) {
        unit = unit_of(text.back());
        if (!unit)
            return std::nullopt;
        text.remove_suffix(1);
    }
    // Digits only: from_chars would take a leading minus.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n > kMaxDurationSeconds / unit->seconds)
        return std::nullopt;
    return Duration{false, n * unit->seconds};
}

std::string duration_text(const Duration &d)
{
    if (d.forever)
        return "never";
    // The largest unit that the length is a whole number of.
    const Unit *best = &kUnits[0];
    for (const Unit &u : kUnits)
        if (d.seconds % u.seconds == 0)
            best = &u;
    if (d.seconds == 0)
        best = &kMinutes;
    const int64_t n = d.seconds / best->seconds;
    return std::to_string(n) + " " + (n == 1 ? best->one : best->many);
}

} // namespace orvex::tool
