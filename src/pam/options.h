// options.h - the module's arguments as a service file gives them: the mode
// of an auth line and the lock-out policy.
//
// Names and meanings follow pam_faillock wherever an option means the same:
//   auth    pam_orvex.so {preauth|authfail|authsucc} [deny=N] [unlock_time=S|never]
//                        [even_deny_root] [silent] [no_log_info] [debug]
//   account pam_orvex.so [the same options, without a mode]
// A broken line must neither allow silently nor lock everyone out, so an
// unknown option or a value out of range is an error of the whole line.
#ifndef ORVEX_PAM_OPTIONS_H
#define ORVEX_PAM_OPTIONS_H

#include <cstdint>
#include <string>

namespace orvex::pam {

enum class Mode { none, preauth, authfail, authsucc };

struct Options {
    Mode mode = Mode::none;
    // The count of consecutive failed logins that locks the account.
    int32_t deny = 3;
    // The lock's length in whole minutes, as the store counts it: the
    // seconds given, rounded up.  kForever for a lock without end.
    int32_t unlock_minutes = 10;
    bool even_deny_root = false;
    bool silent = false;
    bool no_log_info = false;
    bool debug = false;
};

// A lock without end: the store saturates the unlock time at the latest
// second it can hold.
inline constexpr int32_t kForever = INT32_MAX;

// The largest unlock_time in seconds: the store's times are 32-bit.
inline constexpr int64_t kMaxUnlockSeconds = INT32_MAX;

struct ParsedOptions {
    Options options;
    // Empty when the line is sound, else what is wrong with it, naming the
    // argument ("unknown option 'dney=3'").
    std::string error;
};

// Reads a line's arguments.  `auth` tells whether the line is an auth line,
// which must name exactly one mode; an account line names none.
ParsedOptions parse_options(int argc, const char **argv, bool auth);

} // namespace orvex::pam

#endif
