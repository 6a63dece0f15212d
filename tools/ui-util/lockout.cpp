// lockout.cpp - the lockout family: looking at and acting on the lock-out
// store through its typed interface (store.h), which tells "cannot tell"
// apart from "not locked out" and says why a change failed.  The tool
// opens no store file itself.
#include "audit.h"
#include "families.h"
#include "lockout_attempts.h"
#include "orvex-ui-util.h"
#include "output.h"
#include "store.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string_view>

namespace orvex::tool {

namespace {

// lockout check answers with its exit status, so a failure needs its own;
// every look at the store (check, list, count, attempts) exits with it
// when the store cannot tell.
constexpr int kExitLocked = 1;

// A login program's usual policy: the third consecutive failure locks the
// account for ten minutes.
constexpr int64_t kDefaultDeny = 3;
constexpr int64_t kDefaultUnlockMinutes = 10;

// ---- showing locks ------------------------------------------------------------

int64_t now() { return time(nullptr); }

// Whole minutes until the lock runs out, rounded up: a lock in force (it
// is through the second of its unlock time) has at least one minute left.
int64_t minutes_left(int64_t unlock_time, int64_t present)
{
    return unlock_time < present ? 0 : std::max<int64_t>(1, (unlock_time - present + 59) / 60);
}

// The members of a lock's JSON object after its user.
void lock_json(Json &j, const login_lock_record &r, int64_t present)
{
    j.key("lock_time").string(iso8601_utc(r.ll_lock_time));
    j.key("unlock_time").string(iso8601_utc(r.ll_unlock_time));
    j.key("lock_epoch").number(r.ll_lock_time);
    j.key("unlock_epoch").number(r.ll_unlock_time);
    j.key("minutes_left").number(minutes_left(r.ll_unlock_time, present));
    j.key("cut").boolean(fills_record(r.ll_user));
}

std::string until_text(const login_lock_record &r, int64_t present)
{
    return "until " + iso8601_utc(r.ll_unlock_time) + " (" +
           minutes_text(minutes_left(r.ll_unlock_time, present)) + " left)";
}

// "cannot tell: WHY", the answer of a look at a store that cannot tell.
int cannot_tell(const Invocation &inv, const std::string &why)
{
    return inv.failure("cannot tell: " + why, kExitCannotTell);
}

// The reason of a failed change as the store gave it, after ": ".
std::string because(const std::string &why) { return why.empty() ? std::string() : ": " + why; }

// What a new lock says: its real unlock time, which the store's 32-bit
// times may have held short of the minutes asked for.
std::string new_lock_text(const login_lock_record &lock, int64_t minutes, const Invocation &inv)
{
    const int64_t present = now();
    if (lock.ll_unlock_time == INT32_MAX && present + minutes * 60 > INT32_MAX)
        std::fprintf(stderr, "%s: warning: the lock ends at %s, the latest time the store can hold, "
                             "not %s from now\n",
                     inv.path().c_str(), iso8601_utc(INT32_MAX).c_str(), minutes_text(minutes).c_str());
    return until_text(lock, present);
}

// Whether `user`, not locked out itself, is a name that list shows cut: a
// lock in force whose record holds exactly its first 64 bytes.  Such a
// name was taken from a longer one, whose lock it does not reach.
bool names_a_cut_lock(const std::string &user)
{
    if (user.size() != LOGIN_LOCK_USER_SIZE - 1)
        return false;
    struct Search {
        const std::string *user;
        bool found;
    } search{&user, false};
    store::walk_locks(
        [](login_lock_record *r, void *arg) {
            auto *s = static_cast<Search *>(arg);
            if (fills_record(r->ll_user) && *s->user == std::string_view(r->ll_user, LOGIN_LOCK_USER_SIZE - 1))
                s->found = true;
        },
        &search);
    return search.found;
}

constexpr const char *kCutAdvice = "a lock is shown under this name cut to 64 bytes from a longer one; "
                                   "give the whole name";

std::string failed_logins_text(int count)
{
    return std::to_string(count) + (count == 1 ? " failed login" : " failed logins");
}

// ---- the commands -------------------------------------------------------------

struct Collected {
    std::vector<login_lock_record> records;
    bool out_of_memory = false;
};

// Runs while the walk holds the lock file: it only copies.
void collect(login_lock_record *record, void *arg)
{
    auto *c = static_cast<Collected *>(arg);
    try {
        c->records.push_back(*record);
    } catch (...) {
        c->out_of_memory = true;
    }
}

int run_list(const Invocation &inv)
{
    Collected c;
    if (const store::WalkAnswer a = store::walk_locks(collect, &c); !a.can_tell)
        return cannot_tell(inv, a.why);
    if (c.out_of_memory)
        return inv.failure("out of memory");
    const int64_t present = now();
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("locks").begin_array();
        for (const login_lock_record &r : c.records) {
            j.begin_object().key("user").string(r.ll_user);
            lock_json(j, r, present);
            j.end_object();
        }
        j.end_array().end_object();
        say(j.text());
        return kExitOk;
    }
    if (c.records.empty())
        say("no accounts are locked out");
    for (const login_lock_record &r : c.records)
        say(shown_name(r.ll_user) + "  locked " + iso8601_utc(r.ll_lock_time) + "  until " +
            iso8601_utc(r.ll_unlock_time) + "  " + minutes_text(minutes_left(r.ll_unlock_time, present)) +
            " left");
    return kExitOk;
}

int run_count(const Invocation &inv)
{
    const store::WalkAnswer a = store::count_locks();
    if (!a.can_tell)
        return cannot_tell(inv, a.why);
    const int n = a.count;
    if (inv.has("json")) {
        Json j;
        say(j.begin_object().key("count").number(n).end_object().text());
    } else {
        say(std::to_string(n));
    }
    return kExitOk;
}

int run_check(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    // --no-expire asks without the side effect of a login's question: a
    // lock that has run out stays stored, and so does the count.
    const bool look_only = inv.has("no-expire");
    login_lock_record r{};
    const store::LockAnswer answer =
        look_only ? store::look_lock(user->c_str(), r) : store::find_lock(user->c_str(), r);
    if (answer.state == store::Lock::cannot_tell)
        return cannot_tell(inv, answer.why);
    const bool locked = answer.state == store::Lock::locked;
    const bool stale = answer.expired_stored; // a lock that has run out, left in place by --no-expire
    if (!locked && names_a_cut_lock(*user))
        return inv.failure(printable(*user) + ": " + kCutAdvice, kExitCannotTell);
    const int64_t present = now();
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*user).key("locked").boolean(locked);
        if (locked)
            lock_json(j, r, present);
        if (look_only)
            j.key("expired_lock_stored").boolean(stale);
        j.end_object();
        say(j.text());
    } else if (locked) {
        say(printable(*user) + " is locked out " + until_text(r, present));
    } else if (stale) {
        say(printable(*user) + " is not locked out (a lock that has run out is still stored)");
    } else {
        say(printable(*user) + " is not locked out");
    }
    return locked ? kExitLocked : kExitOk;
}

int run_fail(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    auto deny = inv.integer_option("deny", kDefaultDeny, 1, INT_MAX);
    if (!deny)
        return kExitUsage;
    auto minutes = inv.integer_option("unlock-time", kDefaultUnlockMinutes, 0, INT32_MAX);
    if (!minutes)
        return kExitUsage;
    const store::CountAnswer counted = store::count_failure(user->c_str());
    const int count = counted.count;
    if (count < 0)
        return inv.failure("could not count the failed login of " + printable(*user) + because(counted.why));
    const std::string prefix = printable(*user) + ": " + failed_logins_text(count);
    audit(inv.path(), "failed login of " + printable(*user) + " recorded, count " + std::to_string(count));
    if (count < *deny) {
        say(prefix + " (locked out at " + std::to_string(*deny) + ")");
        return kExitOk;
    }
    const store::AddAnswer added = store::add_lock(static_cast<int32_t>(*minutes), user->c_str());
    switch (added.state) {
    case store::Added::added:
        audit(inv.path(), printable(*user) + " locked out " + until_text(added.record, now()));
        say(prefix + ": locked out " + new_lock_text(added.record, *minutes, inv));
        return kExitOk;
    case store::Added::already_locked:
        say(prefix + ": already locked out " + until_text(added.record, now()));
        return kExitOk;
    case store::Added::failed:
        break;
    }
    return inv.failure(prefix + ", but the account could not be locked" + because(added.why));
}

int run_lock(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    auto minutes = inv.integer_operand(1, "MINUTES", 0, INT32_MAX);
    if (!minutes)
        return kExitUsage;
    const store::AddAnswer added = store::add_lock(static_cast<int32_t>(*minutes), user->c_str());
    switch (added.state) {
    case store::Added::added:
        audit(inv.path(), printable(*user) + " locked out " + until_text(added.record, now()));
        say(printable(*user) + " is locked out " + new_lock_text(added.record, *minutes, inv));
        return kExitOk;
    case store::Added::already_locked:
        say(printable(*user) + " is already locked out " + until_text(added.record, now()));
        return kExitOk;
    case store::Added::failed:
        break;
    }
    return inv.failure("could not lock " + printable(*user) + because(added.why));
}

int run_unlock(const Invocation &inv)
{
    const bool all = inv.has("all");
    if (all == !inv.operands().empty())
        return inv.usage_error("give either USER or --all");
    const std::string *user = all ? nullptr : user_operand(inv);
    if (!all && !user)
        return kExitUsage;
    if (all) {
        const store::UnlockAnswer a = store::unlock_all(true);
        const bool counts_kept = a.counts.state == store::Removed::failed;
        if (counts_kept)
            inv.failure("not every count was forgotten" + because(a.counts.why));
        switch (a.locks.state) {
        case store::Removed::removed:
            audit(inv.path(), "all accounts unlocked");
            say("all accounts are unlocked");
            return counts_kept ? kExitFailed : kExitOk;
        case store::Removed::none:
            say("no account was locked out");
            return kExitOk;
        case store::Removed::failed:
            break;
        }
        return inv.failure("could not unlock all accounts" + because(a.locks.why));
    }
    // Two parts, each reported: the count of failed logins goes first,
    // then the locks.
    const store::UnlockAnswer a = store::unlock(user->c_str());
    const bool counts_kept = a.counts.state == store::Removed::failed;
    if (counts_kept)
        inv.failure("could not forget the failed logins of " + printable(*user) + because(a.counts.why));
    switch (a.locks.state) {
    case store::Removed::removed:
        audit(inv.path(), printable(*user) + " unlocked");
        say(printable(*user) + " is unlocked");
        return counts_kept ? kExitFailed : kExitOk;
    case store::Removed::none:
        if (names_a_cut_lock(*user))
            return inv.failure(printable(*user) + " was not unlocked: " + kCutAdvice);
        if (counts_kept)
            return kExitFailed; // "not locked out" would hide the count that stays
        say(printable(*user) + " was not locked out");
        return kExitOk;
    case store::Removed::failed:
        break;
    }
    return inv.failure("could not unlock " + printable(*user) + because(a.locks.why));
}

// ---- the table ----------------------------------------------------------------

const Option kJson[] = {{"json", nullptr, "print JSON instead of text"}};
const Option kCheckOptions[] = {
    {"no-expire", nullptr, "only look: leave a lock that has run out, and the count, in the store"},
    {"json", nullptr, "print JSON instead of text"},
};
const Option kFailOptions[] = {
    {"deny", "N", "lock the account out at the Nth consecutive failure (default 3)"},
    {"unlock-time", "MINUTES", "the lock's length (default 10; 0 locks to the end of the current second)"},
};
const Option kUnlockOptions[] = {{"all", nullptr, "unlock every account"}};

const Command kCommands[] = {
    {"list", "[--json]", "the locks in force",
     "One line for each lock in force: the user, the lock time, the unlock time\n"
     "and the minutes left, rounded up.  A lock is in force through the second of\n"
     "its unlock time.  A lock keeps the first 64 bytes of a name: a name that\n"
     "fills them is marked [cut].  Changes nothing.  With --json: {\"locks\":\n"
     "[{\"user\", \"lock_time\", \"unlock_time\", \"lock_epoch\", \"unlock_epoch\",\n"
     "\"minutes_left\", \"cut\"}, ...]}.",
     kJson, 0, 0, run_list},
    {"count", "[--json]", "the number of locks in force", "Changes nothing.  With --json: {\"count\": N}.", kJson, 0, 0,
     run_count},
    {"check", "USER [--no-expire] [--json]", "whether USER is locked out, and until when",
     "Asks as a login program asks, and so changes the store: a lock of USER\n"
     "that has run out is removed, with its unlock event, and USER's failed\n"
     "logins are forgotten.  With --no-expire it only looks and changes nothing.\n"
     "With --json: {\"user\", \"locked\"} and, when locked, the fields of a lock\n"
     "of 'list'; with --no-expire also \"expired_lock_stored\".\n"
     "\n"
     "exit status: 0 not locked out, 1 locked out, 2 usage error,\n"
     "3 the store cannot tell (\"cannot tell: ...\" says why), or USER is a\n"
     "name that list shows cut",
     kCheckOptions, 1, 1, run_check},
    {"attempts", "[USER] [--json]", "the stored counts of failed logins",
     "One line per user with consecutive failed logins, as the counter file holds\n"
     "them, or the count of USER (0 when none is stored) with each failure that\n"
     "the PAM module recorded behind it, oldest first: its time, service, remote\n"
     "host (Source) and terminal, as faillock --user shows them.  Changes\n"
     "nothing; reads under the store's lock.  A count keeps the first 127 bytes\n"
     "of a name: a name that fills them is marked [cut].  With --json:\n"
     "{\"attempts\": [{\"user\", \"count\", \"cut\"}, ...]}, or {\"user\", \"count\",\n"
     "\"failures\": [{\"time\", \"epoch\", \"service\", \"host\", \"tty\"}, ...]} for USER.",
     kJson, 0, 1, run_attempts},
    {"fail", "USER [--deny N] [--unlock-time MINUTES]", "record one failed login of USER",
     "Records a failed login the way a login program does: USER's count of\n"
     "consecutive failed logins goes up by one (a lock of USER that has run out\n"
     "is dropped first, and the count starts again at 1); when the count reaches\n"
     "N, the account is locked out for MINUTES minutes.",
     kFailOptions, 1, 1, run_fail},
    {"lock", "USER MINUTES", "lock USER out for MINUTES minutes",
     "MINUTES 0 locks to the end of the current second.  A lock in force already\n"
     "stays as it is.  Shows the unlock time stored: the store holds times up to\n"
     "2038-01-19T03:14:07Z, and a lock that would end later ends then, with a\n"
     "warning.",
     {}, 2, 2, run_lock},
    {"unlock", "USER | --all", "unlock USER, or every account",
     "Unlocking an account also forgets its failed logins.", kUnlockOptions, 0, 1, run_unlock},
};

} // namespace

const Command &lockout_family()
{
    static const Command family{
        "lockout", "COMMAND [ARGS...]", "look at and act on the lock-out store",
        "The store is /var/db/login-locks (the locks) and /var/db/login-attempts\n"
        "(the counts of consecutive failed logins); both need root.  Times are\n"
        "shown in ISO 8601, UTC.  Exit status 0 on success, 1 on failure, 2 for a\n"
        "usage error (check answers with its own), 3 when list, count, attempts\n"
        "or check cannot tell (the store's folder or a file is refused or cannot\n"
        "be read; \"cannot tell: ...\" says why).  list, count, attempts and\n"
        "check --no-expire only look; check, fail, lock and unlock change the\n"
        "store, and fail, lock and unlock log each change with the operator's\n"
        "identity.",
        {}, 0, 0, nullptr, kCommands};
    return family;
}

} // namespace orvex::tool
