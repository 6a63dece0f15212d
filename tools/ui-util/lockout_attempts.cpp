// lockout_attempts.cpp - the counts of failed logins as stored, read only,
// one line per user, as faillock --user shows a user's failures.  No
// exported function hands them out: the counts come from the store's typed
// interface (store.h), under the counter file's lock.
#include "lockout_attempts.h"
#include "lockout_fleet.h"

#include "failures.h"
#include "login_lock_codec.h"
#include "lockout_shared.h"
#include "output.h"
#include "store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvex::tool {

namespace {

std::string counted_name(const std::string &user)
{
    return printable(user) + (user.size() >= store::kKeyNameBytes ? "[cut]" : "");
}

void count_json(Json &j, const store::StoredCount &c)
{
    j.key("user").string(c.user).key("count").number(c.count).key("cut").boolean(c.user.size() >= store::kKeyNameBytes);
}

// One user's count and the failures recorded behind it, oldest first.
int show_user(const Invocation &inv, const std::string &user)
{
    const store::FailuresAnswer answer = store::recorded_failures();
    if (!answer.can_tell) {
        // The count is shown without its records, and what could not be
        // read is said.
        const store::CountsAnswer counts = store::stored_counts();
        if (!counts.can_tell)
            return cannot_tell(inv, counts.why);
        const store::StoredCount *c = count_of(counts.counts, user);
        std::fprintf(stderr, "%s: warning: the failure records cannot be read: %s%s\n", inv.path().c_str(),
                     answer.why.c_str(), needs_root_hint(answer.why).c_str());
        if (inv.has("json")) {
            Json j;
            j.begin_object().key("user").string(user).key("count").number(c ? c->count : 0);
            say(j.key("failures").null().key("unreadable").string("the failure records cannot be read: " + answer.why)
                    .end_object()
                    .text());
            return kExitOk;
        }
        say(printable(user) + ": " + (c ? failed_logins_text(c->count) : std::string("no failed logins")) +
            " (the failure records cannot be read)");
        return kExitOk;
    }
    const store::UserFailures *u = failures_of(answer, user);
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(user).key("count").number(u ? u->count : 0);
        j.key("failures").begin_array();
        for (const store::Failure &f : u ? u->failures : std::vector<store::Failure>{}) {
            j.begin_object();
            failure_json(j, f);
            j.end_object();
        }
        say(j.end_array().end_object().text());
        return kExitOk;
    }
    say(printable(user) + ": " + (u ? failed_logins_text(u->count) : std::string("no failed logins")));
    if (u && !u->failures.empty())
        for (const std::string &line : failure_table(u->failures))
            say(line);
    return kExitOk;
}

} // namespace

const store::StoredCount *count_of(const std::vector<store::StoredCount> &counts, const std::string &user)
{
    const std::string key = user.substr(0, store::kKeyNameBytes);
    const store::StoredCount *found = nullptr;
    for (const store::StoredCount &c : counts)
        if (c.user == key && !found)
            found = &c; // the update raises the first line of a user
    return found;
}

int run_attempts(const Invocation &inv)
{
    if (inv.has("fleet"))
        return fleet_attempts(inv);
    const std::string *user = nullptr;
    if (!inv.operands().empty() && !(user = user_operand(inv)))
        return kExitUsage;
    // One user's answer reads the counts with his records, in one hold.
    if (user)
        return show_user(inv, *user);
    const store::CountsAnswer answer = store::stored_counts();
    if (!answer.can_tell)
        return cannot_tell(inv, answer.why);
    const std::vector<store::StoredCount> *counts = &answer.counts;
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("attempts").begin_array();
        for (const store::StoredCount &c : *counts) {
            j.begin_object();
            count_json(j, c);
            j.end_object();
        }
        say(j.end_array().end_object().text());
        return kExitOk;
    }
    if (counts->empty())
        say("no failed logins are recorded");
    for (const store::StoredCount &c : *counts)
        say(counted_name(c.user) + "  " + failed_logins_text(c.count));
    return kExitOk;
}

} // namespace orvex::tool
