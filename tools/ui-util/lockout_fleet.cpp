// lockout_fleet.cpp - the lockout family's --fleet forms.  Their settings
// are the fleet options of /etc/security/pam_orvex.conf (or --conf FILE),
// read by the module's own parser; each request to the fleet is bounded in
// time, and a fleet that cannot tell makes the command say so and exit 3.
#include "lockout_fleet.h"

#include "audit.h"
#include "fleet_loader.h"
#include "lockout_attempts.h"
#include "options.h"
#include "output.h"
#include "store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace orvex::tool {

namespace {

// An operator's request may wait longer than a login's.
constexpr long kMinToolTimeoutMs = 2000;

struct Fleet {
    fleet::Held held;
    std::string problem; // non-empty: not usable, and why
};

Fleet open_fleet(const Invocation &inv)
{
    Fleet f;
    std::vector<std::string> args;
    if (const std::string *conf = inv.value("conf"))
        args.push_back("conf=" + *conf);
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    const pam::Parsed parsed = pam::parse_options(static_cast<int>(argv.size()), argv.data(), false);
    for (const std::string &p : parsed.problems)
        std::fprintf(stderr, "%s: %s\n", inv.path().c_str(), printable(p).c_str());
    const fleet::Settings &s = parsed.options.fleet;
    if (!s.configured()) {
        f.problem = std::string("no fleet is configured (fleet_endpoints in ") +
                    (inv.value("conf") ? printable(*inv.value("conf")) : pam::kDefaultConf) + ")";
        return f;
    }
    f.held = fleet::hold(s);
    if (!f.held)
        f.problem = f.held.why;
    else
        f.held.ops->arm(f.held.client, std::max(s.timeout_ms, kMinToolTimeoutMs));
    return f;
}

int fleet_cannot_tell(const Invocation &inv, const orvex_fleet_answer &a)
{
    return inv.failure("cannot tell: the fleet (" + printable(a.endpoint) + "): " + printable(a.why), kExitCannotTell);
}

struct Listed {
    std::string user;
    long long attempts;
    long long lock_until;
};

void collect(const char *user, long long attempts, long long lock_until, void *arg)
{
    static_cast<std::vector<Listed> *>(arg)->push_back({user, attempts, lock_until});
}

std::string until_text(long long until)
{
    return until < 0 ? std::string("no end") : iso8601_utc(until);
}

} // namespace

int fleet_list(const Invocation &inv)
{
    Fleet f = open_fleet(inv);
    if (!f.problem.empty())
        return inv.failure("cannot tell: " + printable(f.problem), kExitCannotTell);
    std::vector<Listed> all;
    orvex_fleet_answer a{};
    if (f.held.ops->list(f.held.client, collect, &all, &a) != ORVEX_FLEET_OK)
        return fleet_cannot_tell(inv, a);
    std::vector<Listed> locked;
    std::copy_if(all.begin(), all.end(), std::back_inserter(locked), [](const Listed &l) { return l.lock_until != 0; });
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("fleet_locks").begin_array();
        for (const Listed &l : locked) {
            j.begin_object().key("user").string(l.user).key("unlock_time");
            l.lock_until < 0 ? j.null() : j.string(iso8601_utc(l.lock_until));
            j.key("attempts").number(l.attempts).end_object();
        }
        j.end_array().end_object();
        say(j.text());
        return kExitOk;
    }
    if (locked.empty()) {
        say("no accounts are locked out in the fleet");
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{{"USER", "UNTIL", "FLEET ATTEMPTS"}};
    for (const Listed &l : locked)
        rows.push_back({printable(l.user), until_text(l.lock_until), std::to_string(l.attempts)});
    for (const std::string &line : aligned(rows))
        say(line);
    return kExitOk;
}

int fleet_attempts(const Invocation &inv)
{
    Fleet f = open_fleet(inv);
    if (!f.problem.empty())
        return inv.failure("cannot tell: " + printable(f.problem), kExitCannotTell);
    orvex_fleet_answer a{};
    if (!inv.operands().empty()) {
        const std::string *user = user_operand(inv);
        if (!user)
            return kExitUsage;
        if (f.held.ops->read(f.held.client, user->c_str(), &a) != ORVEX_FLEET_OK)
            return fleet_cannot_tell(inv, a);
        if (inv.has("json")) {
            Json j;
            say(j.begin_object().key("user").string(*user).key("count").number(a.count).key("fleet_locked")
                    .boolean(a.locked).end_object().text());
        } else {
            say(printable(*user) + ": " + std::to_string(a.count) + " attempts in the fleet" +
                (a.locked ? ", locked out in the fleet" : ""));
        }
        return kExitOk;
    }
    std::vector<Listed> all;
    if (f.held.ops->list(f.held.client, collect, &all, &a) != ORVEX_FLEET_OK)
        return fleet_cannot_tell(inv, a);
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("fleet_attempts").begin_array();
        for (const Listed &l : all)
            j.begin_object().key("user").string(l.user).key("count").number(l.attempts).end_object();
        j.end_array().end_object();
        say(j.text());
        return kExitOk;
    }
    if (all.empty()) {
        say("no failed logins are counted in the fleet");
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{{"USER", "FLEET ATTEMPTS"}};
    for (const Listed &l : all)
        rows.push_back({printable(l.user), std::to_string(l.attempts)});
    for (const std::string &line : aligned(rows))
        say(line);
    return kExitOk;
}

int fleet_forget(const Invocation &inv, bool reset)
{
    if (inv.has("all"))
        return inv.usage_error("--fleet takes USER, not --all");
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    Fleet f = open_fleet(inv);
    if (!f.problem.empty())
        return inv.failure("cannot tell: " + printable(f.problem), kExitCannotTell);
    const std::string name = printable(*user);
    const std::string verb = reset ? "reset" : "unlock";
    // This host's lock of the user, and whether it is the fleet's copy,
    // asked before the fleet's lock goes.
    login_lock_record local{};
    bool local_copy = false;
    orvex_fleet_answer a{};
    const bool locked_here = store::look_lock(user->c_str(), local).state == store::Lock::locked;
    if (locked_here) {
        const std::string value = std::to_string(local.ll_lock_time) + " " + std::to_string(local.ll_unlock_time);
        if (f.held.ops->copy_state(f.held.client, user->c_str(), value.c_str(), &a) != ORVEX_FLEET_OK)
            return fleet_cannot_tell(inv, a);
        local_copy = a.copy_matches;
    }
    if (f.held.ops->unlock(f.held.client, user->c_str(), &a) != ORVEX_FLEET_OK)
        return fleet_cannot_tell(inv, a);
    const std::string endpoint = printable(a.endpoint);
    const std::string what = std::string(a.locked ? "fleet lock removed" : "no fleet lock") + ", " +
                             std::to_string(a.count) + " fleet attempts forgotten";
    if (a.locked || a.count > 0)
        audit(inv.path() + " --fleet", "fleet " + verb + " of " + name + " at " + endpoint + ": " + what);
    std::string local_text;
    if (local_copy) {
        const store::UnlockAnswer u = store::unlock(user->c_str());
        if (u.locks.state == store::Removed::failed)
            return inv.failure(name + ": " + what + ", but this host's copy of the lock could not be removed: " +
                               printable(u.locks.why));
        audit(inv.path() + " --fleet", name + ": this host's copy of the fleet lock removed");
        orvex_fleet_answer dropped{};
        f.held.ops->drop_copy(f.held.client, user->c_str(), &dropped);
        local_text = "; this host's copy of the lock removed";
    } else if (locked_here) {
        local_text = "; this host's own lock stays (ui-util lockout " + verb + " " + name + " removes it)";
    }
    say(name + (reset ? " is reset in the fleet: " : " is unlocked in the fleet: ") + what + local_text);
    return kExitOk;
}

} // namespace orvex::tool
