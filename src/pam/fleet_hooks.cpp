// fleet_hooks.cpp - the module's calls of the fleet's client
// (fleet_loader.h), and the local copy of a fleet lock.
#include "fleet_hooks.h"

#include "checks.h"
#include "log_text.h"
#include "store.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sys/random.h>
#include <syslog.h>
#include <unistd.h>

namespace orvex::pam::fleet_hooks {

namespace {

// What the handle keeps of the current attempt for the fleet: its key's
// id, the count preauth got for it, and the fleet time it has used.
constexpr const char *kFleetKey = "pam_orvex_fleet_attempt";

struct Attempt {
    std::string user;
    std::string id;
    long long count = 0; // 0: not counted in the fleet
    long spent_ms = 0;
    // A good login's forget has found no fleet lock: the account phase
    // that follows on the handle needs no second question.
    bool forgotten = false;
};

void forget_attempt(pam_handle_t *, void *data, int) { delete static_cast<Attempt *>(data); }

// The handle's attempt for `user`; a new one when `fresh` or when none
// is there (or it is another user's).
Attempt &attempt_of(pam_handle_t *pamh, const char *user, bool fresh)
{
    const void *data = nullptr;
    if (!fresh && pam_get_data(pamh, kFleetKey, &data) == PAM_SUCCESS && data) {
        auto *a = static_cast<Attempt *>(const_cast<void *>(data));
        if (a->user == user)
            return *a;
    }
    auto *a = new Attempt{user, {}, 0, 0, false};
    if (pam_set_data(pamh, kFleetKey, a, forget_attempt) != PAM_SUCCESS) {
        // Kept for the process instead: the handle could not hold it, and
        // only the attempt's budget and its single count depend on it.
        static thread_local Attempt spare;
        delete a;
        spare = Attempt{user, {}, 0, 0, false};
        return spare;
    }
    return *a;
}

// An id no other attempt of any host has: the host's process, the clock
// and random bytes.
std::string new_attempt_id()
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    char text[96];
    const auto ns = std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    std::snprintf(text, sizeof text, "%lld-%d-", static_cast<long long>(ns), static_cast<int>(::getpid()));
    std::string id = text;
    for (unsigned char b : bytes) {
        std::snprintf(text, sizeof text, "%02x", b);
        id += text;
    }
    return id;
}

// One LOG_WARNING a minute in the process, whatever the cause.
void warn(const Context &ctx, const std::string &endpoint, const std::string &why)
{
    static std::atomic<long long> last{LLONG_MIN / 2};
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
    long long seen = last.load();
    if (now - seen < 60 || !last.compare_exchange_strong(seen, now))
        return;
    ctx.log(LOG_WARNING, "the fleet cannot tell (" + printable(endpoint) + ": " + printable(why) +
                             "): logins are decided by the local store alone");
}

// The seconds of a lock of `minutes`; 0 for a lock without end.
long long lock_seconds(int32_t minutes) { return minutes == INT32_MAX ? 0 : static_cast<long long>(minutes) * 60; }

// The value a copy key holds: the local lock record's two times.
std::string copy_value(const login_lock_record &lock)
{
    return std::to_string(lock.ll_lock_time) + " " + std::to_string(lock.ll_unlock_time);
}

// Runs one phase's calls of the fleet within what is left of the attempt's
// budget; `body` gets the held client and returns whether the fleet could
// tell.  Nothing at all without fleet options.
template <class Body> void with_fleet(const Context &ctx, Attempt &attempt, Body body)
{
    const fleet::Settings &s = ctx.options.fleet;
    const auto start = std::chrono::steady_clock::now();
    fleet::Held held = fleet::hold(s);
    if (!held) {
        warn(ctx, held.endpoint, held.why);
        return;
    }
    const long left = s.timeout_ms - attempt.spent_ms;
    held.ops->arm(held.client, left > 0 ? left : 0);
    orvex_fleet_answer answer{};
    if (!body(held, answer))
        warn(ctx, answer.endpoint, answer.why);
    attempt.spent_ms += static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Records the fleet's lock of `user` in the local store, so that the
// host's own callers see it, and marks it as the fleet's copy when this
// call made it; the user is told.
void copy_locally(const Context &ctx, fleet::Held &held, const char *user, int32_t minutes)
{
    const store::AddAnswer added = store::add_lock(minutes, user);
    if (added.state == store::Added::failed) {
        ctx.log(LOG_ERR, "cannot record the fleet's lock of '" + printable(user) + "' locally: " + added.why);
        return;
    }
    if (added.state == store::Added::added) {
        const std::optional<int64_t> until = store::lock_moments(added.record, store::clock_now()).unlock;
        ctx.log(LOG_NOTICE, "'" + printable(user) + "' is locked out in the fleet, here too " +
                                (until ? "until " + orvex::iso8601_utc(*until) : std::string("with no end")));
        orvex_fleet_answer a{};
        const long long keep = minutes == INT32_MAX ? 0 : 2 * lock_seconds(minutes) + 3600;
        if (held.ops->mark_copy(held.client, user, copy_value(added.record).c_str(), keep, &a) != ORVEX_FLEET_OK)
            warn(ctx, a.endpoint, a.why);
    }
    ctx.tell_lock(added.record);
}

// Locks the fleet (and the local store, as its copy); the answer's state.
int lock_fleet(const Context &ctx, fleet::Held &held, const char *user, int32_t minutes, long long count,
               orvex_fleet_answer &answer)
{
    if (held.ops->lock(held.client, user, lock_seconds(minutes), &answer) != ORVEX_FLEET_OK)
        return ORVEX_FLEET_CANNOT_TELL;
    ctx.log(LOG_NOTICE, "'" + printable(user) + "' is locked out in the fleet after " + std::to_string(count) +
                            " login attempts");
    copy_locally(ctx, held, user, minutes);
    return ORVEX_FLEET_OK;
}

} // namespace

Verdict counted(const Context &ctx, const char *user, int32_t minutes)
{
    if (!ctx.options.fleet.configured())
        return Verdict::go_on;
    Attempt &attempt = attempt_of(ctx.pamh, user, true);
    attempt.id = new_attempt_id();
    Verdict verdict = Verdict::go_on;
    with_fleet(ctx, attempt, [&](fleet::Held &held, orvex_fleet_answer &answer) {
        if (held.ops->count(held.client, user, attempt.id.c_str(), ctx.options.fail_interval, &answer) != ORVEX_FLEET_OK)
            return false;
        attempt.count = answer.count;
        ctx.log(ctx.options.audit ? LOG_NOTICE : LOG_DEBUG, "fleet login attempt " + std::to_string(answer.count) +
                                                                " of '" + printable(user) + "'");
        if (answer.locked) {
            verdict = Verdict::refuse;
            copy_locally(ctx, held, user, minutes);
            return true;
        }
        if (answer.count <= ctx.options.deny)
            return true;
        // deny attempts have been let through on the hosts together.
        verdict = Verdict::refuse;
        const long long count = answer.count;
        return lock_fleet(ctx, held, user, minutes, count, answer) == ORVEX_FLEET_OK;
    });
    return verdict;
}

void failed(const Context &ctx, const char *user, int32_t minutes, bool by_preauth)
{
    if (!ctx.options.fleet.configured())
        return;
    Attempt &attempt = attempt_of(ctx.pamh, user, !by_preauth);
    // Preauth's count stands for the attempt: a fleet that could not count
    // it then is not asked to count it now (the local store has).
    if (by_preauth && attempt.count == 0)
        return;
    with_fleet(ctx, attempt, [&](fleet::Held &held, orvex_fleet_answer &answer) {
        if (!by_preauth) {
            attempt.id = new_attempt_id();
            if (held.ops->count(held.client, user, attempt.id.c_str(), ctx.options.fail_interval, &answer) !=
                ORVEX_FLEET_OK)
                return false;
            attempt.count = answer.count;
        }
        if (attempt.count < ctx.options.deny)
            return true;
        return lock_fleet(ctx, held, user, minutes, attempt.count, answer) == ORVEX_FLEET_OK;
    });
}

void locked_locally(const Context &ctx, const char *user, const login_lock_record &lock, bool added)
{
    if (!ctx.options.fleet.configured() || !added)
        return;
    Attempt &attempt = attempt_of(ctx.pamh, user, false);
    with_fleet(ctx, attempt, [&](fleet::Held &held, orvex_fleet_answer &answer) {
        const store::LockMoments at = store::lock_moments(lock, store::clock_now());
        const int32_t minutes = store::has_no_end(lock) || !at.unlock
                                    ? kForever
                                    : static_cast<int32_t>((*at.unlock - at.lock + 59) / 60);
        if (held.ops->lock(held.client, user, lock_seconds(minutes), &answer) != ORVEX_FLEET_OK)
            return false;
        const long long keep = minutes == INT32_MAX ? 0 : 2 * lock_seconds(minutes) + 3600;
        return held.ops->mark_copy(held.client, user, copy_value(lock).c_str(), keep, &answer) == ORVEX_FLEET_OK;
    });
}

bool released_copy(const Context &ctx, const char *user, const login_lock_record &lock)
{
    if (!ctx.options.fleet.configured())
        return false;
    bool released = false;
    Attempt &attempt = attempt_of(ctx.pamh, user, false);
    with_fleet(ctx, attempt, [&](fleet::Held &held, orvex_fleet_answer &answer) {
        if (held.ops->copy_state(held.client, user, copy_value(lock).c_str(), &answer) != ORVEX_FLEET_OK)
            return false;
        if (!answer.copy_matches || answer.locked)
            return true;
        // The lock was only the fleet's, and the fleet's has gone: the
        // local copy goes with it, with the count it was made at.
        const store::UnlockAnswer u = store::unlock(user);
        if (u.locks.state == store::Removed::failed || u.counts.state == store::Removed::failed) {
            ctx.log(LOG_ERR, "cannot remove the local copy of the fleet's lock of '" + printable(user) + "': " +
                                 (u.locks.why.empty() ? u.counts.why : u.locks.why));
            return true;
        }
        released = true;
        ctx.log(LOG_NOTICE, "'" + printable(user) + "' is no longer locked out in the fleet: the local copy of its lock is removed");
        return held.ops->drop_copy(held.client, user, &answer) == ORVEX_FLEET_OK;
    });
    return released;
}

namespace {

// Asks the fleet `op` of `user` (forget or read); a fleet lock in its answer
// refuses, and is copied into the local store.  No lock: the handle's
// attempt is marked `forgotten` when `forgetting`.
using Question = int (*)(orvex_fleet_client *, const char *, orvex_fleet_answer *);
Verdict lock_of(const Context &ctx, const char *user, int32_t minutes, Question (orvex_fleet_ops::*op), bool forgetting)
{
    if (!ctx.options.fleet.configured())
        return Verdict::go_on;
    Verdict verdict = Verdict::go_on;
    Attempt &attempt = attempt_of(ctx.pamh, user, false);
    if (!forgetting && attempt.forgotten)
        return verdict;
    with_fleet(ctx, attempt, [&](fleet::Held &held, orvex_fleet_answer &answer) {
        if ((held.ops->*op)(held.client, user, &answer) != ORVEX_FLEET_OK)
            return false;
        if (answer.locked) {
            verdict = Verdict::refuse;
            copy_locally(ctx, held, user, minutes);
        } else if (forgetting) {
            attempt.forgotten = true;
        }
        return true;
    });
    return verdict;
}

} // namespace

Verdict forgot(const Context &ctx, const char *user, int32_t minutes)
{
    return lock_of(ctx, user, minutes, &orvex_fleet_ops::forget, true);
}

Verdict lock_check(const Context &ctx, const char *user, int32_t minutes)
{
    return lock_of(ctx, user, minutes, &orvex_fleet_ops::read, false);
}

} // namespace orvex::pam::fleet_hooks
