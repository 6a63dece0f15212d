// fleet_hooks.h - the module's use of the fleet's shared lock-out, in a few
// calls at the points where the module counts an attempt, checks a lock,
// locks and forgets.  Without fleet options each call returns at once: the
// fleet's object is never loaded and no network call is made.
//
// The fleet is never weaker than the local store, which always counts and
// decides on its own as well: the fleet can only refuse more.  When the
// fleet cannot tell in time (unreachable, slow, an error or a refused
// certificate), the login is decided by the local store alone, and the
// process logs one LOG_WARNING a minute naming the endpoint and why.  An
// attempt is counted in the fleet once: its key is made once, and the
// attempt that preauth counted is not counted again by authfail.
// Each attempt's fleet work is bounded by fleet_timeout_ms in all.
#ifndef ORVEX_PAM_FLEET_HOOKS_H
#define ORVEX_PAM_FLEET_HOOKS_H

#include "options.h"
#include "orvex-ui-util.h"
#include "pam_host.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvex::pam::fleet_hooks {

// The module's call, as the hooks need it: its log (with its rules for
// debug and no_log_info) and how it tells the user of a lock.
struct Context {
    pam_handle_t *pamh;
    const Options &options;
    std::function<void(int, const std::string &)> log;
    std::function<void(const login_lock_record &)> tell_lock;
};

enum class Verdict { go_on, refuse };

// preauth, after the local count: counts the attempt in the fleet and reads
// the user's fleet lock in one transaction.  refuse when the fleet holds a
// lock, or its count passes deny (the fleet is then locked); either lock is
// recorded locally, and the user told.
Verdict counted(const Context &ctx, const char *user, int32_t minutes);

// authfail: the attempt that preauth counted (`by_preauth`), or else counted
// now, locks the fleet when the fleet's count has reached deny.
void failed(const Context &ctx, const char *user, int32_t minutes, bool by_preauth);

// The module has just locked `user` out locally (`added`: by this call):
// the fleet is locked too, and the local lock becomes the fleet's copy.
void locked_locally(const Context &ctx, const char *user, const login_lock_record &lock, bool added);

// A lock check found the local lock `lock`: true when it was only this
// host's copy of a fleet lock that has gone (unlocked or run out), and it
// has been removed with the local count, so the user is not locked.
bool released_copy(const Context &ctx, const char *user, const login_lock_record &lock);

// A good login: forgets the user's fleet count, unless a fleet lock is in
// force (refuse, recorded locally and told).
Verdict forgot(const Context &ctx, const char *user, int32_t minutes);

// The account phase: refuse when a fleet lock is in force (not asked again
// right after a good login's forget on the same handle found none).
Verdict lock_check(const Context &ctx, const char *user, int32_t minutes);

} // namespace orvex::pam::fleet_hooks

#endif
