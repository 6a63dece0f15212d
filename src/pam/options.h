// options.h - the module's arguments as a service file gives them, and the
// configuration file of the same syntax as pam_faillock's faillock.conf(5).
//
// Every option pam_faillock documents is taken under its name:
//   auth    pam_orvex.so {preauth|authfail|authsucc} [conf=FILE] [dir=/var/db]
//                        [deny=N] [fail_interval=S] [unlock_time=S|never]
//                        [root_unlock_time=S|never] [even_deny_root]
//                        [admin_group=NAME] [audit] [silent] [no_log_info]
//                        [local_users_only] [nodelay] [debug]
//                        [fleet_endpoints=URL,...] [fleet_cacert=FILE]
//                        [fleet_cert=FILE] [fleet_key=FILE]
//                        [fleet_prefix=/KEY/PREFIX] [fleet_timeout_ms=MS]
//                        [fleet_host=NAME] [fleet_library=FILE]
//   account pam_orvex.so [the same options, without a mode]
// The configuration file (kDefaultConf unless conf= names another by its
// absolute path; where kDefaultConf does not exist or sets no option,
// pam_faillock's kFaillockConf, whose dir= is then noted and left aside) is
// read first;
// the line's own options override it.  A missing file is no error.
//
// An unknown option or a malformed value is reported (Parsed::problems, one
// text naming it) and that option keeps its default: no option can turn
// counting off or refuse everyone.  Only an auth line without a mode, whose
// place in the stack cannot be known, is an error of the whole line.
#ifndef ORVEX_PAM_OPTIONS_H
#define ORVEX_PAM_OPTIONS_H

#include "fleet_loader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::pam {

enum class Mode { none, preauth, authfail, authsucc };

// The configuration file read when the line names none.
inline constexpr const char *kDefaultConf = "/etc/security/pam_orvex.conf";
// pam_faillock's, read in its place where kDefaultConf does not exist.
inline constexpr const char *kFaillockConf = "/etc/security/faillock.conf";
// The largest configuration file read: the file holds a dozen short lines.
inline constexpr size_t kMaxConfSize = 64 * 1024;

// The minutes that ask the store for a lock without end (every length
// longer than about 68 years makes one too).
inline constexpr int32_t kForever = INT32_MAX;

// The largest time in seconds that an option takes.
inline constexpr int64_t kMaxSeconds = INT32_MAX;

struct Options {
    Mode mode = Mode::none;
    // The number of login attempts that are tested: attempt deny + 1 is
    // refused before its password is asked for, and a failure that brings
    // the count to deny locks the account.
    int32_t deny = 3;
    // Seconds within which failures count toward deny (pam_faillock's
    // default): the store counts a user's attempts from their records.
    int32_t fail_interval = 900;
    // The lock's length in whole minutes, as the store counts it: the
    // seconds given, rounded up.  kForever for a lock without end.
    int32_t unlock_minutes = 10;
    // The same for root and admin_group's members; unset means
    // unlock_minutes.  Setting it implies even_deny_root.
    int32_t root_unlock_minutes = -1;
    bool even_deny_root = false;
    // Members of this group are handled as root is ("" for none).
    std::string admin_group;
    // Each counted attempt of a known account is logged at LOG_NOTICE.
    bool audit = false;
    bool silent = false;
    bool no_log_info = false;
    // Only accounts listed in /etc/passwd are counted and locked.
    bool local_users_only = false;
    // No fail delay is asked of PAM when the module refuses.
    bool nodelay = false;
    bool debug = false;
    // The lock-out shared by the hosts of a fleet (fleet_hooks.h): none
    // unless fleet_endpoints names the cluster's members.
    fleet::Settings fleet;
};

struct Parsed {
    Options options;
    // One text per option that was ignored, naming it; in the order met.
    std::vector<std::string> problems;
    // Non-empty when the line cannot be used at all (an auth line without
    // a mode).
    std::string fatal;
    // What is said once in a process (which configuration file was read),
    // for the log at LOG_INFO.
    std::vector<std::string> notes;
};

// Reads a line's arguments and the configuration file.  `auth` tells
// whether the line is an auth line, which must name a mode; a mode on an
// account line, and a second mode, are ignored and reported.
Parsed parse_options(int argc, const char **argv, bool auth);

} // namespace orvex::pam

#endif
