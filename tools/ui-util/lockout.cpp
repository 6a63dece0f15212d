// lockout.cpp - the lockout family: looking at and acting on the lock-out
// store (/var/db/login-locks and /var/db/login-attempts) through the
// library's exported functions; the failed-login counts, which the
// interface does not show, through the library's own reading code (its
// internal store library, linked into the tool too).
#include "families.h"
#include "login_lock_counts.h"
#include "orvex-ui-util.h"
#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace orvex::tool {

namespace {

constexpr const char *kLockFile = "/var/db/login-locks";
constexpr const char *kAttemptsFile = "/var/db/login-attempts";

// lockout check answers with its exit status, so a failure needs its own.
constexpr int kExitLocked = 1;
constexpr int kExitCannotTell = 3;

// A login program's usual policy: the third consecutive failure locks the
// account for ten minutes.
constexpr int64_t kDefaultDeny = 3;
constexpr int64_t kDefaultUnlockMinutes = 10;

// ---- checks before the store is touched --------------------------------------

// Why the store cannot be used as the library will open it, or "".  The
// library takes a store file that it cannot open for a missing one, which
// answers "not locked out", "nothing to unlock" or "no locks": without
// this check an operator lacking the privileges would get a wrong answer
// instead of an error.
std::string store_problem(std::initializer_list<const char *> files, int mode)
{
    for (const char *path : files)
        if (faccessat(AT_FDCWD, path, mode, AT_EACCESS) != 0 && errno != ENOENT)
            return std::string("cannot use ") + path + ": " + std::strerror(errno);
    return {};
}

// ---- showing locks ------------------------------------------------------------

int64_t now() { return time(nullptr); }

// Whole minutes until the lock runs out, rounded up; the lock is in force
// through the second of its unlock time.
int64_t minutes_left(int64_t unlock_time, int64_t present)
{
    return unlock_time < present ? 0 : (unlock_time - present + 59) / 60;
}

// The members of a lock's JSON object after its user.
void lock_json(Json &j, const login_lock_record &r, int64_t present)
{
    j.key("lock_time").string(iso8601_utc(r.ll_lock_time));
    j.key("unlock_time").string(iso8601_utc(r.ll_unlock_time));
    j.key("lock_epoch").number(r.ll_lock_time);
    j.key("unlock_epoch").number(r.ll_unlock_time);
    j.key("minutes_left").number(minutes_left(r.ll_unlock_time, present));
}

std::string until_text(const login_lock_record &r, int64_t present)
{
    return "until " + iso8601_utc(r.ll_unlock_time) + " (" +
           minutes_text(minutes_left(r.ll_unlock_time, present)) + " left)";
}

enum class LockOutcome { locked, already_locked, failed };

// Locks `user` out for `minutes` unless a lock is in force already; then
// `existing` holds that lock.
LockOutcome lock_account(const char *user, int32_t minutes, login_lock_record &existing)
{
    // login_lock_add makes the same test itself, but does not tell which
    // way it went; asking first lets the operator know.
    if (login_lock_find(user, &existing) == 0)
        return LockOutcome::already_locked;
    return login_lock_add(minutes, user) == 0 ? LockOutcome::locked : LockOutcome::failed;
}

std::string failed_logins_text(long count)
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
    if (std::string p = store_problem({kLockFile}, R_OK); !p.empty())
        return inv.failure(p);
    Collected c;
    login_lock_walk(collect, &c);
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
        say(printable(r.ll_user) + "  locked " + iso8601_utc(r.ll_lock_time) + "  until " +
            iso8601_utc(r.ll_unlock_time) + "  " + minutes_text(minutes_left(r.ll_unlock_time, present)) +
            " left");
    return kExitOk;
}

int run_count(const Invocation &inv)
{
    if (std::string p = store_problem({kLockFile}, R_OK); !p.empty())
        return inv.failure(p);
    int n = login_lock_count();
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
    if (std::string p = store_problem({kLockFile, kAttemptsFile}, R_OK | W_OK); !p.empty())
        return inv.failure(p, kExitCannotTell);
    login_lock_record r{};
    const bool locked = login_lock_find(user->c_str(), &r) == 0;
    const int64_t present = now();
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*user).key("locked").boolean(locked);
        if (locked)
            lock_json(j, r, present);
        j.end_object();
        say(j.text());
    } else if (locked) {
        say(printable(*user) + " is locked out " + until_text(r, present));
    } else {
        say(printable(*user) + " is not locked out");
    }
    return locked ? kExitLocked : kExitOk;
}

int run_attempts(const Invocation &inv)
{
    const std::string *user = inv.operands().empty() ? nullptr : user_operand(inv);
    if (!inv.operands().empty() && !user)
        return kExitUsage;
    if (std::string p = store_problem({kAttemptsFile}, R_OK); !p.empty())
        return inv.failure(p);
    std::vector<store::StoredCount> counts;
    if (!store::read_counts(user ? user->c_str() : nullptr, counts))
        return inv.failure(std::string("cannot read ") + kAttemptsFile + ": " + std::strerror(errno));
    if (user) {
        // A name stands once in the file; should it stand twice, the first
        // line is the one that the counting raises.
        const long count = counts.empty() ? 0 : counts.front().count;
        if (inv.has("json")) {
            Json j;
            say(j.begin_object().key("user").string(*user).key("count").number(count).end_object().text());
        } else {
            say(printable(*user) + ": " + (count == 0 ? "no failed logins" : failed_logins_text(count)));
        }
        return kExitOk;
    }
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("attempts").begin_array();
        for (const store::StoredCount &c : counts)
            j.begin_object().key("user").string(c.user).key("count").number(c.count).end_object();
        j.end_array().end_object();
        say(j.text());
        return kExitOk;
    }
    if (counts.empty())
        say("no failed logins are recorded");
    for (const store::StoredCount &c : counts)
        say(printable(c.user) + "  " + failed_logins_text(c.count));
    return kExitOk;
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
    if (std::string p = store_problem({kLockFile, kAttemptsFile}, R_OK | W_OK); !p.empty())
        return inv.failure(p);

    const int count = login_lock_attempts_update(user->c_str());
    if (count < 0)
        return inv.failure("could not count the failed login of " + printable(*user));
    const std::string prefix = printable(*user) + ": " + failed_logins_text(count);
    if (count < *deny) {
        say(prefix + ", locked out at " + std::to_string(*deny));
        return kExitOk;
    }
    login_lock_record existing{};
    switch (lock_account(user->c_str(), static_cast<int32_t>(*minutes), existing)) {
    case LockOutcome::locked:
        say(prefix + ": locked out for " + minutes_text(*minutes));
        return kExitOk;
    case LockOutcome::already_locked:
        say(prefix + ": already locked out " + until_text(existing, now()));
        return kExitOk;
    case LockOutcome::failed:
        break;
    }
    return inv.failure(prefix + ", but the account could not be locked");
}

int run_lock(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    auto minutes = inv.integer_operand(1, "MINUTES", 0, INT32_MAX);
    if (!minutes)
        return kExitUsage;
    if (std::string p = store_problem({kLockFile, kAttemptsFile}, R_OK | W_OK); !p.empty())
        return inv.failure(p);
    login_lock_record existing{};
    switch (lock_account(user->c_str(), static_cast<int32_t>(*minutes), existing)) {
    case LockOutcome::locked:
        say(printable(*user) + " is locked out for " + minutes_text(*minutes));
        return kExitOk;
    case LockOutcome::already_locked:
        say(printable(*user) + " is already locked out " + until_text(existing, now()));
        return kExitOk;
    case LockOutcome::failed:
        break;
    }
    return inv.failure("could not lock " + printable(*user));
}

int run_unlock(const Invocation &inv)
{
    const bool all = inv.has("all");
    if (all == !inv.operands().empty())
        return inv.usage_error("give either USER or --all");
    const std::string *user = all ? nullptr : user_operand(inv);
    if (!all && !user)
        return kExitUsage;
    if (std::string p = store_problem({kLockFile, kAttemptsFile}, R_OK | W_OK); !p.empty())
        return inv.failure(p);

    if (all) {
        switch (login_lock_clear_all()) {
        case 0:
            say("all accounts are unlocked");
            return kExitOk;
        case 1:
            say("no account was locked out");
            return kExitOk;
        }
        return inv.failure("could not unlock all accounts");
    }
    switch (login_lock_clear(user->c_str())) {
    case 0:
        say(printable(*user) + " is unlocked");
        return kExitOk;
    case 1:
        say(printable(*user) + " was not locked out");
        return kExitOk;
    }
    return inv.failure("could not unlock " + printable(*user));
}

// ---- the table ----------------------------------------------------------------

const Option kJson[] = {{"json", nullptr, "print JSON instead of text"}};
const Option kFailOptions[] = {
    {"deny", "N", "lock the account out at the Nth consecutive failure (default 3)"},
    {"unlock-time", "MINUTES", "the lock's length (default 10; 0 locks to the end of the current second)"},
};
const Option kUnlockOptions[] = {{"all", nullptr, "unlock every account"}};

const Command kCommands[] = {
    {"list", "[--json]", "the locks in force",
     "One line for each lock in force: the user, the lock time, the unlock time\n"
     "and the minutes left.  A lock is in force through the second of its unlock\n"
     "time.  With --json: {\"locks\": [{\"user\", \"lock_time\", \"unlock_time\",\n"
     "\"lock_epoch\", \"unlock_epoch\", \"minutes_left\"}, ...]}.",
     kJson, 0, 0, run_list},
    {"count", "[--json]", "the number of locks in force", "With --json: {\"count\": N}.", kJson, 0, 0,
     run_count},
    {"check", "USER [--json]", "whether USER is locked out, and until when",
     "Asks as a login program asks: a lock of USER that has run out is removed,\n"
     "with its unlock event, and USER's failed logins are forgotten.  With --json:\n"
     "{\"user\", \"locked\"} and, when locked, the fields of a lock of 'list'.\n"
     "\n"
     "exit status: 0 not locked out, 1 locked out, 2 usage error,\n"
     "3 the store cannot be read",
     kJson, 1, 1, run_check},
    {"attempts", "[USER] [--json]", "the counts of consecutive failed logins",
     "One line for each user with failed logins: the user and the count, as\n"
     "stored; with USER, that user's count alone (0 when none is stored).  The\n"
     "store is only read: a lock that has run out is left to the next login.\n"
     "With --json: {\"attempts\": [{\"user\", \"count\"}, ...]}, or with USER\n"
     "{\"user\", \"count\"}.",
     kJson, 0, 1, run_attempts},
    {"fail", "USER [--deny N] [--unlock-time MINUTES]", "record one failed login of USER",
     "Records a failed login the way a login program does: USER's count of\n"
     "consecutive failed logins goes up by one (a lock of USER that has run out\n"
     "is dropped first, and the count starts again at 1); when the count reaches\n"
     "N, the account is locked out for MINUTES minutes.",
     kFailOptions, 1, 1, run_fail},
    {"lock", "USER MINUTES", "lock USER out for MINUTES minutes",
     "MINUTES 0 locks to the end of the current second.  A lock in force already\n"
     "stays as it is.",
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
        "usage error (check answers with its own).",
        {}, 0, 0, nullptr, kCommands};
    return family;
}

} // namespace orvex::tool
