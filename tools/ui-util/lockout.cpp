// lockout.cpp - the lockout family: looking at and acting on the lock-out
// store through its typed interface (store.h), which tells "cannot tell"
// apart from "not locked out" and says why a change failed.  The tool
// opens no store file itself.
#include "audit.h"
#include "duration.h"
#include "failures.h"
#include "families.h"
#include "lockout_attempts.h"
#include "lockout_fleet.h"
#include "lockout_shared.h"
#include "login_lock_codec.h"
#include "orvex-ui-util.h"
#include "output.h"
#include "store.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace orvex::tool {

namespace {

// lockout check answers with its exit status, so a failure needs its own;
// every look at the store (check, list, count, attempts) exits with
// kExitCannotTell when the store cannot tell.
constexpr int kExitLocked = 1;

// A login program's usual policy: the third consecutive failure locks the
// account for ten minutes.
constexpr int64_t kDefaultDeny = 3;
constexpr int64_t kDefaultFailInterval = 900; // the PAM module's fail_interval
constexpr Duration kDefaultUnlock{false, 10 * 60};

// ---- reading a duration ---------------------------------------------------------

// `text` as the length of a lock; nullopt once a usage error naming `what`
// has been reported.
// A bare number is minutes; PAM's unlock_time is seconds.  The largest
// bare number that cannot be meant as seconds by mistake: past it (900 is
// PAM's fifteen minutes) the operator is warned and shown the unit.
constexpr int64_t kPlainMinutesMax = 59;

std::optional<Duration> duration_of(const Invocation &inv, const std::string &what, const std::string &text)
{
    auto d = parse_duration(text);
    if (!d) {
        inv.usage_error(what + " needs a duration: " + kDurationForms + "; '" + printable(text) + "' is none");
        return d;
    }
    const bool bare = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (bare && !d->forever && d->minutes() > kPlainMinutesMax)
        std::fprintf(stderr,
                     "%s: warning: a bare number is minutes: %s is %s; for seconds, as PAM's unlock_time counts "
                     "them, write %ss (or give the unit: %sm)\n",
                     inv.path().c_str(), text.c_str(), duration_text(*d).c_str(), text.c_str(), text.c_str());
    return d;
}

// ---- showing locks ------------------------------------------------------------

int64_t now() { return time(nullptr); }

// A lock without end: "never", and every length longer than the store
// can hold.
constexpr const char *kNoEnd = "no end";

using store::minutes_left;

// The members of a lock's JSON object after its user.  A lock without end
// has null for its unlock time and the minutes left.
void lock_json(Json &j, const login_lock_record &r, int64_t present, bool cut)
{
    const store::LockMoments m = store::lock_moments(r, present);
    j.key("lock_time").string(iso8601_utc(m.lock));
    j.key("unlock_time");
    m.unlock ? j.string(iso8601_utc(*m.unlock)) : j.null();
    j.key("lock_epoch").number(m.lock);
    j.key("unlock_epoch");
    m.unlock ? j.number(*m.unlock) : j.null();
    j.key("minutes_left");
    m.unlock ? j.number(minutes_left(*m.unlock, present)) : j.null();
    j.key("cut").boolean(cut);
}

// "until 2026-05-04T09:22:40Z (10 minutes left)", or "with no end".
std::string until_text(const login_lock_record &r, int64_t present)
{
    const std::optional<int64_t> until = store::lock_moments(r, present).unlock;
    if (!until)
        return std::string("with ") + kNoEnd;
    return "until " + iso8601_utc(*until) + " (" + minutes_text(minutes_left(*until, present)) + " left)";
}

// The reason of a failed change as the store gave it, after ": ", and
// that the store needs root, for another user.
std::string because(const std::string &why) { return (why.empty() ? std::string() : ": " + why) + needs_root_hint(why); }

// The moment a lock was made, as the store reads its lock time now.
int64_t made_at(const login_lock_record &lock) { return store::lock_moments(lock, now()).lock; }

// What a new lock says: its real unlock time, which the store's whole
// minutes may have rounded up, and a length longer than the store can
// hold, which is a lock without end.  Its time left is counted from the
// second it was made: a lock of 0 minutes, in force to the end of that
// second, shows its one minute even when the clock has moved on since.
std::string new_lock_text(const login_lock_record &lock, const Duration &asked, const Invocation &inv)
{
    const int64_t present = made_at(lock);
    if (asked.rounded())
        std::fprintf(stderr, "%s: warning: the store locks by whole minutes: a lock of %s is held as %s\n",
                     inv.path().c_str(), duration_text(asked).c_str(), minutes_text(asked.minutes()).c_str());
    if (store::has_no_end(lock) && !asked.forever)
        std::fprintf(stderr, "%s: warning: %s is longer than the store can hold (%s, about 68 years): "
                             "the lock has no end\n",
                     inv.path().c_str(), duration_text(asked).c_str(),
                     minutes_text(store::kLongestMinutes).c_str());
    return until_text(lock, present);
}

// A lock of `user` that has run out and is still stored: the next change of
// the user's lock or count drops it, with the user's failed logins.  A
// store that cannot tell has none to report.
bool stale_lock(const std::string &user) { return store::lock_expired(user.c_str()).expired; }

// The operator's line for a lock that had run out and that a change has
// now dropped (`was_stale`: it was stored before the change, and the store
// now tells that it is gone).
void audit_dropped(const Invocation &inv, const std::string &user, bool was_stale)
{
    if (!was_stale)
        return;
    if (const store::ExpiredAnswer now = store::lock_expired(user.c_str()); now.can_tell && !now.expired)
        audit(inv.path(),
              "the lock of " + printable(user) + " that had run out removed, and its failed logins forgotten");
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

// One lock as list shows it: the lock, and the user's stored count of
// failed logins beside it.
struct ListedLock {
    login_lock_record lock;
    // A record that fills its 64 bytes with a name cut from a longer one
    // (only a caller of the library can lock such a name): its count is
    // stored under the whole name, which the record no longer holds.  A
    // name of exactly 64 bytes is whole: its lock is found under it.
    bool cut = false;
    // None where it cannot be told: a cut name, or counts that cannot be
    // read.
    std::optional<long> failed_logins;
    // The user's last failed login as the PAM module recorded it, where a
    // record stands behind the count.
    std::optional<store::Failure> last_failure;
};

// Whether the lock `r` holds a name cut from a longer one: it fills the
// record, and the store, which matches the whole name by its key, finds
// no lock under the 64 bytes themselves.
bool cut_name(const login_lock_record &r)
{
    if (!fills_record(r.ll_user))
        return false;
    const std::string name(r.ll_user, LOGIN_LOCK_USER_SIZE - 1);
    login_lock_record found{};
    return store::look_lock(name.c_str(), found).state == store::Lock::not_locked;
}

// The counts and their records, as far as they can be read: the locks are
// shown whatever becomes of them, with what could not be read.
struct ListedCounts {
    store::FailuresAnswer records;  // can_tell: the counts with their records
    store::CountsAnswer counts;     // where the records cannot be read: the counts alone
    std::string unreadable;         // what could not be read, and why ("" for nothing)
};

ListedCounts listed_counts()
{
    store::CallScope scope; // one call of the store: a refusal is logged once
    ListedCounts c;
    c.records = store::recorded_failures();
    if (c.records.can_tell)
        return c;
    c.counts = store::stored_counts();
    c.unreadable = c.counts.can_tell ? "the failure records cannot be read: " + c.records.why
                                     : "the failed logins cannot be read: " + c.counts.why;
    return c;
}

std::vector<ListedLock> with_counts(const std::vector<login_lock_record> &locks, const ListedCounts &counts)
{
    std::vector<ListedLock> listed;
    for (const login_lock_record &r : locks) {
        ListedLock l{r, cut_name(r), std::nullopt, std::nullopt};
        const std::string name(r.ll_user, strnlen(r.ll_user, LOGIN_LOCK_USER_SIZE - 1));
        if (!l.cut && counts.records.can_tell) {
            const store::UserFailures *u = failures_of(counts.records, name);
            l.failed_logins = u ? u->count : 0;
            if (u && !u->failures.empty())
                l.last_failure = u->failures.back();
        } else if (!l.cut && counts.counts.can_tell) {
            const store::StoredCount *c = count_of(counts.counts.counts, name);
            l.failed_logins = c ? c->count : 0;
        }
        listed.push_back(l);
    }
    return listed;
}

int run_list(const Invocation &inv)
{
    if (inv.has("fleet"))
        return fleet_list(inv);
    Collected c;
    if (const store::WalkAnswer a = store::walk_locks(collect, &c); !a.can_tell)
        return cannot_tell(inv, a.why);
    if (c.out_of_memory)
        return inv.failure("out of memory");
    const ListedCounts counts = listed_counts();
    const bool records_read = counts.records.can_tell;
    const std::vector<ListedLock> listed = with_counts(c.records, counts);
    const int64_t present = now();
    if (!counts.unreadable.empty())
        std::fprintf(stderr, "%s: warning: %s%s\n", inv.path().c_str(), counts.unreadable.c_str(),
                     needs_root_hint(counts.unreadable).c_str());
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("locks").begin_array();
        for (const ListedLock &l : listed) {
            j.begin_object().key("user").string(std::string_view(l.lock.ll_user, strnlen(l.lock.ll_user, LOGIN_LOCK_USER_SIZE - 1)));
            lock_json(j, l.lock, present, l.cut);
            j.key("failed_logins");
            l.failed_logins ? j.number(*l.failed_logins) : j.null();
            j.key("last_failure");
            if (l.last_failure) {
                j.begin_object();
                failure_json(j, *l.last_failure);
                j.end_object();
            } else {
                j.null();
            }
            j.end_object();
        }
        j.end_array();
        if (!counts.unreadable.empty())
            j.key("unreadable").string(counts.unreadable);
        j.end_object();
        say(j.text());
        return kExitOk;
    }
    if (listed.empty()) {
        say("no accounts are locked out");
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{
        {"USER", "LOCKED", "UNTIL", "LEFT", "FAILED LOGINS", "LAST FAILURE", "SOURCE"}};
    const char *no_record = records_read ? "-" : "?";
    for (const ListedLock &l : listed) {
        const login_lock_record &r = l.lock;
        const store::LockMoments m = store::lock_moments(r, present);
        rows.push_back({shown_name(r.ll_user, l.cut), iso8601_utc(m.lock), m.unlock ? iso8601_utc(*m.unlock) : kNoEnd,
                        m.unlock ? minutes_text(minutes_left(*m.unlock, present)) : kNoEnd,
                        l.failed_logins ? std::to_string(*l.failed_logins) : "?",
                        l.last_failure ? iso8601_utc(l.last_failure->time) : no_record,
                        l.last_failure ? failure_source(*l.last_failure) : no_record});
    }
    for (const std::string &line : aligned(rows))
        say(line);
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

// Only looks, whatever the options: a lock that has run out stays stored,
// with the user's count, for whoever investigates; the next failed login
// or an unlock drops it.  The store's look matches the whole name by its
// key, so a name that fills a record's 64 bytes is never taken for
// another name's lock.
int run_check(const Invocation &inv)
{
    const std::string *user = user_operand(inv);
    if (!user)
        return kExitUsage;
    login_lock_record r{};
    const store::LockAnswer answer = store::look_lock(user->c_str(), r);
    if (answer.state == store::Lock::cannot_tell)
        return cannot_tell(inv, answer.why);
    const bool locked = answer.state == store::Lock::locked;
    const bool stale = answer.expired_stored; // a lock that has run out, still stored
    if (!locked && names_a_cut_lock(*user))
        return inv.failure(printable(*user) + ": " + kCutAdvice, kExitCannotTell);
    const int64_t present = now();
    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*user).key("locked").boolean(locked);
        if (locked)
            lock_json(j, r, present, false); // found under the whole name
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

// Locks `user` out for `length` unless a lock is in force, and logs the new
// lock and a lock that had run out, which the store drops on the way.  The
// looks around the change belong to its call of the store, so that a
// refused file is logged once.
store::AddAnswer lock_account(const Invocation &inv, const std::string &user, const Duration &length)
{
    store::CallScope scope;
    const bool was_stale = stale_lock(user);
    store::AddAnswer added = store::add_lock(length.minutes(), user.c_str());
    audit_dropped(inv, user, was_stale);
    if (added.state == store::Added::added)
        audit(inv.path(), printable(user) + " locked out " + until_text(added.record, made_at(added.record)));
    return added;
}

int run_fail(const Invocation &inv)
{
    int refused = kExitUsage;
    const std::string *user = counted_user_operand(inv, true, refused);
    if (!user)
        return refused;
    auto deny = inv.integer_option("deny", kDefaultDeny, 1, INT_MAX);
    if (!deny)
        return kExitUsage;
    std::optional<Duration> length = kDefaultUnlock;
    if (const std::string *text = inv.value("unlock-time"))
        if (!(length = duration_of(inv, "--unlock-time", *text)))
            return kExitUsage;

    auto interval = inv.integer_option("fail-interval", kDefaultFailInterval, 0, INT_MAX);
    if (!interval)
        return kExitUsage;

    store::CallScope scope; // one call of the store: a refusal is logged once
    const bool was_stale = stale_lock(*user);
    // The same operation as a failed login through the PAM module: counted,
    // recorded, with only the failures of the interval counting, and the
    // lock made in the same hold when the count reaches deny.
    const store::LoginAnswer failed = store::fail_login(
        user->c_str(), {}, 0, store::FailureSource{"ui-util", "", ""},
        store::LoginRules{static_cast<int>(*deny), static_cast<int32_t>(std::min<int64_t>(length->minutes(), INT32_MAX)), *interval});
    audit_dropped(inv, *user, was_stale);
    const int count = failed.count.count;
    if (count < 0)
        return inv.failure("could not count the failed login of " + printable(*user) + because(failed.count.why));
    const std::string prefix = printable(*user) + ": " + failed_logins_text(count);
    audit(inv.path(), "failed login of " + printable(*user) + " recorded, count " + std::to_string(count));
    if (count < *deny) {
        say(prefix + " (locked out at " + std::to_string(*deny) + ")");
        return kExitOk;
    }
    const store::AddAnswer &added = failed.added;
    switch (added.state) {
    case store::Added::added:
        audit(inv.path(), printable(*user) + " locked out " + until_text(added.record, made_at(added.record)));
        say(prefix + ": locked out " + new_lock_text(added.record, *length, inv));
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
    int refused = kExitUsage;
    const std::string *user = counted_user_operand(inv, false, refused);
    if (!user)
        return refused;
    auto length = duration_of(inv, "DURATION", inv.operands().at(1));
    if (!length)
        return kExitUsage;
    const store::AddAnswer added = lock_account(inv, *user, *length);
    switch (added.state) {
    case store::Added::added:
        say(printable(*user) + " is locked out " + new_lock_text(added.record, *length, inv));
        return kExitOk;
    case store::Added::already_locked:
        say(printable(*user) + " is already locked out " + until_text(added.record, now()));
        return kExitOk;
    case store::Added::failed:
        break;
    }
    return inv.failure("could not lock " + printable(*user) + because(added.why));
}

// The stored count of `user` before a change forgets it, for what the
// change says; 0 when there is none or the store cannot tell (the change
// then says whether it forgot any).
long count_before(const std::string &user)
{
    const store::CountsAnswer counts = store::stored_counts();
    const store::StoredCount *c = counts.can_tell ? count_of(counts.counts, user) : nullptr;
    return c ? c->count : 0;
}

// unlock USER and reset USER: the store forgets the user's failed logins,
// then removes the user's lock lines; each part is reported.
int forget_user(const Invocation &inv, const std::string &user, bool reset)
{
    const long counted = count_before(user);
    const std::string name = printable(user);
    const store::UnlockAnswer a = store::unlock(user.c_str());
    const bool forgot = a.counts.state == store::Removed::removed;
    // A count or failure records left behind are not forgotten: the
    // command fails, whatever became of the lock.
    if (a.counts.state == store::Removed::failed)
        inv.failure("could not forget the failed logins of " + name + because(a.counts.why));
    if (a.failures.state == store::Removed::failed)
        inv.failure("could not forget the recorded failures of " + name + because(a.failures.why));
    const bool counts_kept = a.counts.state == store::Removed::failed || a.failures.state == store::Removed::failed;
    const std::string forgotten =
        forgot ? (counted > 0 ? failed_logins_text(static_cast<int>(counted)) : std::string("failed logins")) +
                     " forgotten"
               : "";
    switch (a.locks.state) {
    case store::Removed::removed:
        audit(inv.path(), name + (reset ? " reset: unlocked" : " unlocked") + (forgot ? ", " + forgotten : ""));
        say(name + (reset ? " is reset: unlocked" : " is unlocked") + (forgot && reset ? ", " + forgotten : ""));
        return counts_kept ? kExitFailed : kExitOk;
    case store::Removed::none:
        if (forgot)
            audit(inv.path(), name + (reset ? " reset" : " unlocked") + ": not locked out, " + forgotten);
        if (names_a_cut_lock(user))
            return inv.failure(name + " was not " + (reset ? "reset" : "unlocked") + ": " + kCutAdvice);
        if (counts_kept)
            return kExitFailed; // "not locked out" would hide the count that stays
        say(forgot ? name + " was not locked out; its " + forgotten
                   : name + (reset ? " had no lock and no failed logins" : " was not locked out"));
        return kExitOk;
    case store::Removed::failed:
        break;
    }
    // The count goes first: it may be gone though the lock could not be
    // removed.
    if (forgot)
        audit(inv.path(), name + ": " + forgotten + ", but the lock could not be removed");
    return inv.failure("could not " + std::string(reset ? "reset " : "unlock ") + name + because(a.locks.why));
}

size_t users_counted()
{
    const store::CountsAnswer counts = store::stored_counts();
    return counts.can_tell ? counts.counts.size() : 0;
}

// After an unlock of every account failed: the store forgets the counts of
// the locked users before it empties the lock file, so some may be gone.
void audit_counts_lost(const Invocation &inv, size_t users_before)
{
    const size_t after = users_counted();
    if (after < users_before)
        audit(inv.path(), "failed logins of " + std::to_string(users_before - after) +
                              (users_before - after == 1 ? " user" : " users") +
                              " forgotten, but the locks could not be removed");
}

int unlock_all(const Invocation &inv)
{
    const size_t users_before = users_counted();
    const store::UnlockAnswer a = store::unlock_all(true);
    const bool records_kept = a.failures.state == store::Removed::failed;
    if (a.counts.state == store::Removed::failed)
        inv.failure("not every count was forgotten" + because(a.counts.why));
    if (records_kept)
        inv.failure("not every recorded failure was forgotten" + because(a.failures.why));
    const bool counts_kept = a.counts.state == store::Removed::failed || records_kept;
    switch (a.locks.state) {
    case store::Removed::removed:
        audit(inv.path(), "all accounts unlocked");
        say("all accounts are unlocked");
        return counts_kept ? kExitFailed : kExitOk;
    case store::Removed::none:
        say("no account was locked out");
        return counts_kept ? kExitFailed : kExitOk;
    case store::Removed::failed:
        break;
    }
    audit_counts_lost(inv, users_before);
    return inv.failure("could not unlock all accounts" + because(a.locks.why));
}

// reset --all: every lock, every stored count and every failure record,
// as faillock --reset forgets every record, in one call of the store.
int reset_all(const Invocation &inv)
{
    const store::ResetAnswer a = store::reset_all();
    // A counter file that cannot be used has changed nothing.
    if (a.counts.state == store::Removed::failed && a.kept.empty() && a.locks.state != store::Removed::removed)
        return inv.failure("could not reset all accounts" + because(a.counts.why));
    if (a.locks.state == store::Removed::failed)
        return inv.failure("could not unlock all accounts" + because(a.locks.why));
    const bool unlocked = a.locks.state == store::Removed::removed;
    if (a.counts.state == store::Removed::failed) {
        if (unlocked)
            audit(inv.path(), "all accounts reset: locks removed, but the failed logins could not be forgotten");
        if (a.kept.empty())
            return inv.failure("all accounts are unlocked, but the failed logins cannot be read: " + a.counts.why);
        std::string names;
        for (const std::string &n : a.kept)
            names += (names.empty() ? "" : ", ") + printable(n);
        return inv.failure("all accounts are unlocked, but the failed logins of " + names + " could not be forgotten");
    }
    const size_t forgotten = a.users;
    const std::string what = std::string(unlocked ? "locks removed" : "no lock stored") + ", failed logins of " +
                             std::to_string(forgotten) + (forgotten == 1 ? " user" : " users") + " forgotten";
    if (unlocked || forgotten > 0)
        audit(inv.path(), "all accounts reset: " + what);
    if (a.failures.state == store::Removed::failed)
        return inv.failure("the recorded failures could not be forgotten" + because(a.failures.why));
    say(!unlocked && forgotten == 0 ? "nothing to reset: no lock and no failed login was stored"
                                    : "all accounts are reset: " + what);
    return kExitOk;
}

// unlock and reset: USER or --all, never both.
int run_forget(const Invocation &inv, bool reset)
{
    if (inv.has("fleet"))
        return fleet_forget(inv, reset);
    const bool all = inv.has("all");
    if (all == !inv.operands().empty())
        return inv.usage_error("give either USER or --all");
    const std::string *user = all ? nullptr : user_operand(inv);
    if (!all && !user)
        return kExitUsage;
    store::CallScope scope; // one call of the store: a refusal is logged once
    if (user)
        return forget_user(inv, *user, reset);
    return reset ? reset_all(inv) : unlock_all(inv);
}

int run_unlock(const Invocation &inv) { return run_forget(inv, false); }
int run_reset(const Invocation &inv) { return run_forget(inv, true); }

// ---- the table ----------------------------------------------------------------

const Option kJson[] = {{"json", nullptr, "print JSON instead of text"}};
// The forms of the fleet's shared lock-out (lockout_fleet.h).
#define ORVEX_FLEET_OPTIONS                                                                                    \
    {"fleet", nullptr, "ask the fleet's shared lock-out instead of this host's store"},                        \
    {"conf", "FILE", "with --fleet: the fleet options' file (default /etc/security/pam_orvex.conf)"}
const Option kListOptions[] = {{"json", nullptr, "print JSON instead of text"}, ORVEX_FLEET_OPTIONS};
const Option kCheckOptions[] = {
    {"no-expire", nullptr, "accepted as before; check always only looks"},
    {"json", nullptr, "print JSON instead of text"},
};
const Option kFailOptions[] = {
    {"deny", "N", "lock the account out at the Nth consecutive failure (default 3)"},
    {"unlock-time", "DURATION",
     "the lock's length: 90s, 15m, 2h, 1d, a bare number of minutes, or never (default 10m)"},
    {"fail-interval", "SECONDS",
     "only the failures of the last SECONDS count, as the PAM module's fail_interval (default 900; 0: all)"},
};
const Option kUnlockOptions[] = {{"all", nullptr, "unlock every account"}, ORVEX_FLEET_OPTIONS};
const Option kResetOptions[] = {{"all", nullptr, "reset every account: every lock and every count"},
                                ORVEX_FLEET_OPTIONS};

const Command kCommands[] = {
    {"list", "[--json] [--fleet]", "the locks in force",
     "One line for each lock in force, in aligned columns: the user, the lock\n"
     "time, the unlock time, the minutes left (rounded up), the user's stored\n"
     "count of failed logins, and the time and source (remote host, or\n"
     "terminal) of the last failure the PAM module recorded (\"-\" where none\n"
     "is recorded).  A lock is in force through the second of its\n"
     "unlock time; a lock without end shows \"no end\" for both.  A lock keeps\n"
     "the first 64 bytes of a name: a name of exactly 64 bytes is shown whole,\n"
     "one cut from a longer name (locked through the library) is marked [cut],\n"
     "and its count, stored under the whole name, shows as \"?\".  Where the\n"
     "failure records (or the counts) cannot be read, the locks are still\n"
     "listed, \"?\" stands for what is unknown, and a warning says why (with\n"
     "--json, \"unreadable\").  Changes nothing.\n"
     "With --json: {\"locks\": [{\"user\", \"lock_time\", \"unlock_time\",\n"
     "\"lock_epoch\", \"unlock_epoch\", \"minutes_left\", \"cut\",\n"
     "\"failed_logins\", \"last_failure\": {\"time\", \"epoch\", \"service\", \"host\",\n"
     "\"tty\"}}, ...]}; a lock without end has null for \"unlock_time\",\n"
     "\"unlock_epoch\" and \"minutes_left\", a cut name for \"failed_logins\", and\n"
     "\"last_failure\" is null where no failure is recorded.\n"
     "\n"
     "With --fleet: the locks of the fleet's shared lock-out instead, each\n"
     "with its end and the user's attempts counted in the fleet.",
     kListOptions, 0, 0, run_list},
    {"count", "[--json]", "the number of locks in force", "Changes nothing.  With --json: {\"count\": N}.", kJson, 0, 0,
     run_count},
    {"check", "USER [--json]", "whether USER is locked out, and until when",
     "Only looks, and changes nothing: a lock of USER that has run out stays\n"
     "stored, with USER's count of failed logins, and is said to be there; the\n"
     "next failed login, an unlock or a reset removes it.  (A login program's\n"
     "own question removes it at once.)  --no-expire, which asked for this\n"
     "before, is still accepted.  With --json: {\"user\", \"locked\",\n"
     "\"expired_lock_stored\"} and, when locked, the fields of a lock of 'list'\n"
     "up to \"cut\".\n"
     "\n"
     "exit status: 0 not locked out, 1 locked out, 2 usage error,\n"
     "3 the store cannot tell (\"cannot tell: ...\" says why), or USER is a\n"
     "name that list shows cut",
     kCheckOptions, 1, 1, run_check},
    {"attempts", "[USER] [--json] [--fleet]", "the stored counts of failed logins",
     "One line per user with consecutive failed logins, as the counter file holds\n"
     "them, or the count of USER (0 when none is stored) with each failure that\n"
     "the PAM module recorded behind it, oldest first: its time, service, remote\n"
     "host (Source) and terminal, as faillock --user shows them.  Changes\n"
     "nothing; reads under the store's lock.  A count keeps the first 127 bytes\n"
     "of a name: a name that fills them is marked [cut].  With --json:\n"
     "{\"attempts\": [{\"user\", \"count\", \"cut\"}, ...]}, or {\"user\", \"count\",\n"
     "\"failures\": [{\"time\", \"epoch\", \"service\", \"host\", \"tty\"}, ...]} for USER.\n"
     "\n"
     "With --fleet: the counts of the fleet's shared lock-out instead (the\n"
     "attempts of fail_interval that every host counted).",
     kListOptions, 0, 1, run_attempts},
    {"fail", "USER [--deny N] [--unlock-time DURATION] [--fail-interval SECONDS]", "record one failed login of USER",
     "Records a failed login the way the PAM module does, in one call of the\n"
     "store: USER's count of consecutive failed logins goes up by one (a lock\n"
     "of USER that has run out is dropped first, and the count starts again at\n"
     "1), and the failure is recorded (service ui-util); only the failures of\n"
     "the last SECONDS count; when the count reaches N, the account is locked\n"
     "out for DURATION.  A bare number is minutes, as before: PAM's\n"
     "unlock_time=900 is 900 seconds, here 900s or 15m (a bare number above 59\n"
     "is warned of).  USER must have an account in the password database, as\n"
     "the PAM module counts no other.",
     kFailOptions, 1, 1, run_fail},
    {"lock", "USER DURATION", "lock USER out for DURATION",
     "DURATION is 90s, 15m, 2h, 1d, a bare number of minutes (above 59, with a\n"
     "warning that suggests the unit), or never for a\n"
     "lock without end (until an unlock).  The store locks by whole minutes: a\n"
     "length in seconds is rounded up, with a warning.  0 locks to the end of the\n"
     "current second.  A lock in force already stays as it is.  Shows the unlock\n"
     "time stored, also past 2038; a length longer than the store can give an\n"
     "end to (35791394 minutes, about 68 years) has no end, with a warning.",
     {}, 2, 2, run_lock},
    {"unlock", "USER | --all | --fleet USER", "unlock USER, or every account",
     "USER: removes USER's lock and forgets USER's failed logins (as reset USER\n"
     "does).  --all: removes every lock and forgets the failed logins of every\n"
     "user that had a lock line (in force or run out); it leaves the counts of\n"
     "users who have failed logins but no lock, whose next failures may lock\n"
     "them.  To forget those too, use reset --all.\n"
     "\n"
     "--fleet USER: removes USER's lock and count in the fleet's shared\n"
     "lock-out, so that USER gets in on every host at the next attempt; each\n"
     "host's local copy of that lock goes with it (this host's at once, the\n"
     "others' at their next login of USER), while a lock an operator made on\n"
     "one host stays there.",
     kUnlockOptions, 0, 1, run_unlock},
    {"reset", "USER | --all | --fleet USER", "forget the lock and the failed logins of USER, or of everyone",
     "As faillock --reset: USER's lock and count go (the same as unlock USER);\n"
     "--all removes every lock and every stored count, of locked users and of\n"
     "users with failures but no lock alike, and leaves nothing.  Each change\n"
     "is logged with the operator's identity.  --fleet USER: as unlock --fleet\n"
     "USER.",
     kResetOptions, 0, 1, run_reset},
};

} // namespace

const Command &lockout_family()
{
    // The store's files come from the store's own table (lockout_shared.h):
    // the help names no file by hand.
    static const std::string description =
        "The store is root's alone, in these files:\n" + store_files_text() +
        "Times are shown in ISO 8601, UTC.  Exit status 0 on success, 1 on failure, 2 for a\n"
        "usage error (check answers with its own), 3 when list, count, attempts\n"
        "or check cannot tell (the store's folder or a file is refused or cannot\n"
        "be read; \"cannot tell: ...\" says why).  list, count, attempts and\n"
        "check only look; fail, lock, unlock and reset change the store, and log\n"
        "each change with the operator's identity.  Durations take a unit: 90s,\n"
        "15m, 2h, 1d; a bare number is minutes (above 59, with a warning: PAM's\n"
        "unlock_time counts seconds).  fail and lock take only a name a login\n"
        "would count: at most 64 bytes, no control character; fail only one of\n"
        "an account in the password database.";
    static const Command family{
        "lockout", "COMMAND [ARGS...]", "look at and act on the lock-out store", description.c_str(),
        {}, 0, 0, nullptr, kCommands};
    return family;
}

} // namespace orvex::tool
