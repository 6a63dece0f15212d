// options.cpp - reading the module's arguments.
#include "options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace orvex::pam {

namespace {

// A whole unsigned decimal number within [low, high], or nothing: no sign,
// no blank, no trailing text, so "3x" or "-1" is never taken for a number.
std::optional<int64_t> number_in(std::string_view text, int64_t low, int64_t high)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Mode> mode_named(std::string_view arg)
{
    if (arg == "preauth")
        return Mode::preauth;
    if (arg == "authfail")
        return Mode::authfail;
    if (arg == "authsucc")
        return Mode::authsucc;
    return std::nullopt;
}

// Seconds rounded up to the whole minutes the store counts; 0 and "never"
// mean a lock without end, as with pam_faillock.
std::optional<int32_t> unlock_minutes(std::string_view text)
{
    if (text == "never")
        return kForever;
    auto seconds = number_in(text, 0, kMaxUnlockSeconds);
    if (!seconds)
        return std::nullopt;
    if (*seconds == 0)
        return kForever;
    return static_cast<int32_t>((*seconds + 59) / 60);
}

std::string quoted(std::string_view arg) { return "'" + std::string(arg) + "'"; }

} // namespace

ParsedOptions parse_options(int argc, const char **argv, bool auth)
{
    ParsedOptions parsed;
    Options &o = parsed.options;
    auto fail = [&parsed](std::string why) {
        parsed.error = std::move(why);
        return parsed;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        const size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : arg.substr(eq + 1);
        if (auto mode = mode_named(arg)) {
            if (!auth)
                return fail("the mode " + quoted(arg) + " belongs on an auth line");
            if (o.mode != Mode::none)
                return fail("a second mode " + quoted(arg));
            o.mode = *mode;
        } else if (eq != std::string_view::npos && name == "deny") {
            auto n = number_in(value, 1, INT32_MAX);
            if (!n)
                return fail("deny=" + std::string(value) + " is out of range (1 to 2147483647)");
            o.deny = static_cast<int32_t>(*n);
        } else if (eq != std::string_view::npos && name == "unlock_time") {
            auto minutes = unlock_minutes(value);
            if (!minutes)
                return fail("unlock_time=" + std::string(value) +
                            " is out of range (seconds from 0 to 2147483647, or never)");
            o.unlock_minutes = *minutes;
        } else if (arg == "even_deny_root") {
            o.even_deny_root = true;
        } else if (arg == "silent") {
            o.silent = true;
        } else if (arg == "no_log_info") {
            o.no_log_info = true;
        } else if (arg == "debug") {
            o.debug = true;
        } else {
            return fail("unknown option " + quoted(arg));
        }
    }
    if (auth && o.mode == Mode::none)
        return fail("an auth line needs a mode: preauth, authfail or authsucc");
    return parsed;
}

} // namespace orvex::pam
