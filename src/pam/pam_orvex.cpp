// pam_orvex.cpp - the PAM service module pam_orvex.so: the lock-out store
// and the login-class window of liborvex-ui-util for any program that logs
// users in through PAM.
//
// An auth line takes a mode, so that the module stands where pam_faillock
// stands in a stack:
//   preauth   refuses while the user is locked out; otherwise counts the
//             attempt before its password is asked for, and refuses it at
//             once when it is beyond deny or cannot be counted;
//   authfail  locks the account when the attempt's count has reached deny
//             (counting it first when no preauth did), and answers
//             PAM_AUTH_ERR;
//   authsucc  forgets the count, unless the account is locked out.
// Each phase is one call of the store (store.h), which takes each store
// file once.  The attempt that preauth counts is in flight until authfail
// (or a handle that ends without an answer: given up) ends it as a failure,
// recorded with its time, service, remote host and terminal, or authsucc or
// the account phase ends it as a success, which forgets the failures before
// it but never another attempt still in flight.  With fail_interval only
// the failures of the interval count (the store subtracts those recorded
// before it).
// So at most deny guesses of a password are ever tested, one after the
// other or all at once.  The account phase refuses while the user is locked
// out and outside the login window of the user's class.
//
// Every answer that is not a plain "yes" refuses: a broken line, a name the
// store may not hold, a user the password database does not know, a store
// that cannot tell, a class database that exists but cannot be read.  The
// one exception is a process that is not root (a screen locker that runs
// as its user) and that the store answers it lacks the rights to use it:
// lock-out needs root, and there the module steps aside (PAM_IGNORE for
// preauth and authfail, the lock file only if it can be read), so that the
// right password still logs the user in.  The store is asked through its
// typed interface (store.h): the module opens no store file itself.
// Nothing is written for a user who has no account, so typing names at a
// login prompt cannot grow the store, and such a name reaches the log only
// with debug.  The login window is the decision of login_window.h, which
// the tool's `access` takes too.
#include "accounts.h"
#include "checks.h"
#include "fleet_hooks.h"
#include "options.h"
#include "orvex-ui-util.h"
#include "pam_host.h"
#include "log_text.h"
#include "login_window.h"
#include "store.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace orvex::pam {

namespace {

// The fail delay asked of PAM for every refusal of the auth phase, in
// microseconds: pam_unix's own, so that a locked or refused account takes
// as long to refuse as a wrong password.
constexpr unsigned kFailDelay = 2000000;

// The attempt that preauth counted on this handle, for authfail (which must
// not count it twice), authsucc and the account phase.
constexpr const char *kAttemptKey = "pam_orvex_attempt";

struct Attempt {
    std::string user;
    int number;
    store::AttemptToken token;    // the attempt in flight in the store
    store::FailureSource source; // where it came from, for its record if it is given up
    bool answered = false;       // a phase took it off the handle
};

// Ends an attempt that no phase answered as a failure: a stack without
// authfail, or a client that went away at the prompt.
void give_up(const Attempt &attempt) noexcept
{
    try {
        store::give_up_login(attempt.user.c_str(), attempt.token, attempt.source);
    } catch (...) {
        // Without memory the attempt stays open, and counts, until its
        // process ends (then it is given up all the same).
    }
}

// The handle ended with the attempt still on it: given up.  Not when a
// phase took it off (answered), nor in a child that the handle was passed
// on to (another process, whose handle is a copy).
void forget_attempt(pam_handle_t *, void *data, int)
{
    auto *attempt = static_cast<Attempt *>(data);
    if (!attempt->answered && attempt->token.pid == ::getpid())
        give_up(*attempt);
    delete attempt;
}

// One call of the module: its handle, flags and options.
struct Call {
    pam_handle_t *pamh;
    int flags;
    Options options;

    void log(int priority, const std::string &text) const
    {
        if (priority >= LOG_NOTICE && priority < LOG_DEBUG && options.no_log_info)
            return;
        if (priority == LOG_DEBUG && !options.debug)
            return;
        host::log_line(pamh, options.mode == Mode::none ? "account" : "auth", priority, text.c_str());
    }

    // One line to the user through the conversation, unless silenced.
    void tell(const std::string &text) const
    {
        if (options.silent || (flags & PAM_SILENT))
            return;
        pam_error(pamh, "%s", text.c_str());
    }

    // `answer`, after asking PAM to hold the refusal as long as a wrong
    // password's (unless nodelay).
    int refuse(int answer) const
    {
        if (!options.nodelay)
            host::fail_delay(pamh, kFailDelay);
        return answer;
    }
};

// The user's name, checked.  Null after refusal, which is logged; the name
// itself only with debug, since no account can have it and it may be a
// password typed at the name prompt.
const char *checked_user(const Call &call)
{
    const char *user = nullptr;
    int rc = pam_get_user(call.pamh, &user, nullptr);
    if (rc != PAM_SUCCESS || !user) {
        call.log(LOG_ERR, std::string("cannot get the user name: ") + pam_strerror(call.pamh, rc));
        return nullptr;
    }
    if (std::string p = user_name_problem(user); !p.empty()) {
        call.log(LOG_NOTICE, "refusing a user name that the store may not hold: " + p);
        call.log(LOG_DEBUG, "the refused user name is '" + printable(user) + "'");
        return nullptr;
    }
    return user;
}

// Whether `account` is one the module acts for; refusals are logged.  The
// name of a user without an account is left out of the log (unless debug):
// a password typed into the name prompt would end up there.
bool known_account(const Call &call, const char *user, const Account &account)
{
    if (!account.found && !account.problem.empty()) {
        call.log(LOG_ERR, "cannot look up a user in the password database: " + account.problem);
        call.log(LOG_DEBUG, "the user looked up is '" + printable(user) + "'");
        return false;
    }
    if (!account.found) {
        call.log(LOG_NOTICE, "refusing a user who is not in the password database");
        call.log(LOG_DEBUG, "unknown user '" + printable(user) + "'");
        return false;
    }
    return true;
}

// What the options make of an account: root and admin_group's members are
// locked out only with even_deny_root (as with pam_faillock: a lock of root
// could otherwise shut the administrator out by a few bad guesses), for
// root_unlock_time; local_users_only leaves the others alone.
struct Policy {
    bool exempt = false;   // neither counted nor locked
    bool tracked = true;   // counted and locked, unless exempt (asked only by preauth and authfail)
    int32_t minutes = 0;   // the length of its lock
};

Policy policy_of(const Call &call, const char *user, const Account &account)
{
    const Options &o = call.options;
    bool privileged = account.uid == 0;
    if (!privileged && !o.admin_group.empty()) {
        std::string problem;
        privileged = in_group(user, account.gid, o.admin_group, problem);
        if (!problem.empty())
            call.log(LOG_ERR, problem);
    }
    Policy p;
    p.exempt = privileged && !o.even_deny_root;
    p.minutes = privileged ? o.root_unlock_minutes : o.unlock_minutes;
    // Only the phases that count ask whether the account is tracked, and
    // not for an exempt one: the others read no /etc/passwd for it.
    const bool counts = o.mode == Mode::preauth || o.mode == Mode::authfail;
    if (o.local_users_only && counts && !p.exempt) {
        std::string problem;
        p.tracked = local_user(user, problem);
        if (!problem.empty()) {
            // Cannot tell: counted, as every account is without the option.
            call.log(LOG_ERR, problem);
            p.tracked = true;
        }
    }
    return p;
}

// A text item of the handle (the service, the remote host, the terminal),
// or "" when PAM has none.  Whatever its bytes, the store escapes them.
std::string item(const Call &call, int type)
{
    const void *value = nullptr;
    if (pam_get_item(call.pamh, type, &value) != PAM_SUCCESS || !value)
        return {};
    return static_cast<const char *>(value);
}

// Where the attempt on this handle comes from, for its failure's record.
store::FailureSource source_of(const Call &call)
{
    return {item(call, PAM_SERVICE), item(call, PAM_RHOST), item(call, PAM_TTY)};
}

// The attempt preauth counted on this handle for `user`: its number (0
// when there is none) and its token in the store.
struct Marked {
    int number = 0;
    store::AttemptToken token;
};

Marked peek_attempt(const Call &call, const char *user)
{
    const void *data = nullptr;
    if (pam_get_data(call.pamh, kAttemptKey, &data) != PAM_SUCCESS || !data)
        return {};
    const auto *attempt = static_cast<const Attempt *>(data);
    return attempt->user == user ? Marked{attempt->number, attempt->token} : Marked{};
}

void give_up(const Attempt &attempt) noexcept;

// The same, taken off the handle: the phase that takes it answers it.  An
// attempt of another user (a module changed the handle's user since)
// ends as a failure of its own user.
Marked take_attempt(const Call &call, const char *user)
{
    const Marked marked = peek_attempt(call, user);
    const void *data = nullptr;
    if (pam_get_data(call.pamh, kAttemptKey, &data) == PAM_SUCCESS && data) {
        auto *attempt = static_cast<Attempt *>(const_cast<void *>(data));
        if (attempt->user != user)
            give_up(*attempt);
        attempt->answered = true;
    }
    pam_set_data(call.pamh, kAttemptKey, nullptr, nullptr);
    return marked;
}

// A new authentication on a handle whose last attempt no phase answered
// (sshd asks again after a wrong password in a stack without authfail):
// that attempt has failed, and ends so before the new one is counted.
void give_up_unanswered(const Call &call)
{
    const void *data = nullptr;
    if (pam_get_data(call.pamh, kAttemptKey, &data) != PAM_SUCCESS || !data)
        return;
    auto *attempt = static_cast<Attempt *>(const_cast<void *>(data));
    give_up(*attempt);
    attempt->answered = true;
    pam_set_data(call.pamh, kAttemptKey, nullptr, nullptr);
}

// Marks the handle with the attempt just counted.  A mark that cannot be
// set only lets authfail count the attempt a second time.
void mark_attempt(const Call &call, const char *user, int number, const store::AttemptToken &token)
{
    auto *attempt = new Attempt{user, number, token, source_of(call)};
    if (pam_set_data(call.pamh, kAttemptKey, attempt, forget_attempt) != PAM_SUCCESS)
        delete attempt;
}

// The rules of this service line for an account of `policy`.
store::LoginRules rules_of(const Call &call, const Policy &policy)
{
    return store::LoginRules{call.options.deny, policy.minutes, call.options.fail_interval};
}

// Whether the store's answer `error` means that this process may not use
// the store: only a process with neither real nor effective uid 0, and only
// when the store says so (EACCES, EPERM).  For root a store that cannot
// tell refuses, whatever the reason.
bool without_privileges(int error) { return ::getuid() != 0 && ::geteuid() != 0 && store::lacks_privileges(error); }

// Says once in the process that its logins go uncounted, and why.  No user
// name: the line is about the process.
void without_privileges_notice(const Call &call, const std::string &why)
{
    static std::atomic_flag said = ATOMIC_FLAG_INIT;
    if (said.test_and_set())
        return;
    call.log(LOG_NOTICE, "lock-out needs root: this program (uid " + std::to_string(::getuid()) +
                             ") cannot use the lock-out store, so its logins are neither counted nor locked out: " +
                             why);
}

// The end of `lock` as the store reads its 32-bit unlock time at `present`;
// none for a lock without end.
std::optional<int64_t> lock_end(const login_lock_record &lock, int64_t present)
{
    return store::lock_moments(lock, present).unlock;
}

std::string lock_text(const login_lock_record &lock)
{
    const int64_t present = store::clock_now();
    const std::optional<int64_t> until = lock_end(lock, present);
    if (!until)
        return "The account is locked out until an administrator unlocks it.";
    // Whole minutes, rounded up; a lock in its last second still has one.
    // Found in force: at least one minute, even when its last second has
    // passed since.
    const int64_t left = *until < present ? 1 : store::minutes_left(*until, present);
    return "The account is locked out for " + minutes_text(left, " more") + ".";
}

// The fleet's hooks' view of a call (fleet_hooks.h): its log and how it
// tells the user of a lock.
fleet_hooks::Context fleet_of(const Call &call)
{
    return {call.pamh, call.options, [&call](int priority, const std::string &text) { call.log(priority, text); },
            [&call](const login_lock_record &lock) { call.tell(lock_text(lock)); }};
}

// PAM_SUCCESS when the phase's answer `phase` says that `user` is not
// locked out; otherwise refuses with `refusal` and tells the user.  A store
// that cannot tell refuses too, and the log says which file and why; but a
// process that may not use the store reads the lock file only to look, and
// when it cannot read it either the answer is PAM_IGNORE (after the
// process's one notice).
int lock_check(const Call &call, const char *user, const store::LoginAnswer &phase, int refusal)
{
    // Only the lock file decides; the counter file is the store's to
    // touch when it drops an expired lock, and its failure there is logged.
    login_lock_record lock = phase.record;
    store::LockAnswer answer = phase.lock;
    if (answer.state == store::Lock::cannot_tell && without_privileges(answer.error)) {
        lock = {};
        answer = store::look_lock(user, lock);
        if (answer.state == store::Lock::cannot_tell && without_privileges(answer.error)) {
            without_privileges_notice(call, answer.why);
            return PAM_IGNORE;
        }
    }
    if (answer.state == store::Lock::cannot_tell) {
        call.log(LOG_ERR, "refusing '" + printable(user) + "': the lock-out store cannot tell: " + answer.why);
        return refusal;
    }
    if (answer.state == store::Lock::not_locked)
        return PAM_SUCCESS;
    // Fleet: a local lock that was only this host's copy of a fleet lock
    // goes when the fleet's lock has gone.
    if (fleet_hooks::released_copy(fleet_of(call), user, lock))
        return PAM_SUCCESS;
    const std::optional<int64_t> until = lock_end(lock, store::clock_now());
    call.log(LOG_NOTICE, "'" + printable(user) + "' is locked out " +
                             (until ? "until " + orvex::iso8601_utc(*until) : std::string("with no end")));
    call.tell(lock_text(lock));
    return refusal;
}

// The answer of a phase's store call and, when `check`, lock_check()'s
// answer of it (otherwise PAM_SUCCESS).
struct Checked {
    store::LoginAnswer a;
    int rc = PAM_SUCCESS;
};

// Makes the phase's store call `ask` and checks the lock it found.  A lock
// that lock_check() let go (it was only the fleet's copy, and the fleet's
// lock has gone: the copy is removed) had the call find the user locked and
// do nothing else, so the call is made again.
template <class Ask> Checked ask_checked(const Call &call, const char *user, bool check, Ask ask)
{
    Checked c{ask()};
    if (!check)
        return c;
    c.rc = lock_check(call, user, c.a, PAM_AUTH_ERR);
    if (c.rc == PAM_SUCCESS && c.a.lock.state == store::Lock::locked) {
        c.a = ask();
        c.rc = lock_check(call, user, c.a, PAM_AUTH_ERR);
    }
    return c;
}

// Why a change of the store failed, as the store said, or else as errno
// left it.
std::string cannot_update(const std::string &why, const char *what, int error)
{
    if (!why.empty())
        return why;
    return std::string(what) + " cannot be updated" + (error ? std::string(": ") + std::strerror(error) : "");
}

// What became of counting an attempt.
struct Counted {
    std::optional<int> number;       // none: not counted
    bool without_privileges = false; // not counted: this process may not use the store
};

// What the store's count `counted` of an attempt of `user` came to: its
// number, or none when the store cannot tell it (logged, with `why` saying
// what is then done; a process without the rights to the store gets its
// one notice instead).
Counted counted_of(const Call &call, const char *user, const store::CountAnswer &counted, const char *why)
{
    const std::string failed = "cannot count the login attempt of '" + printable(user) + "' (" + why + "): ";
    if (counted.count <= 0) {
        const std::string problem = cannot_update(counted.why, "the counter file", counted.error);
        if (without_privileges(counted.error)) {
            without_privileges_notice(call, problem);
            return Counted{std::nullopt, true};
        }
        call.log(LOG_ERR, failed + problem);
        return Counted{};
    }
    call.log(call.options.audit ? LOG_NOTICE : LOG_DEBUG,
             "login attempt " + std::to_string(counted.count) + " of '" + printable(user) + "'");
    return Counted{counted.count};
}

// After a good login: what became of forgetting the count of `user` and his
// records (which only failed attempts left).  One that cannot be forgotten
// only brings a lock nearer (logged): the login itself has succeeded;
// records left behind lie beyond the count, hidden.
void report_forgotten(const Call &call, const char *user, const store::LoginAnswer &a)
{
    auto report = [&](const store::RemoveAnswer &forgot, const char *what, const char *file) {
        if (forgot.state != store::Removed::failed)
            return;
        if (without_privileges(forgot.error))
            without_privileges_notice(call, forgot.why);
        else
            call.log(LOG_ERR, std::string("cannot forget the ") + what + " of '" + printable(user) + "': " +
                                  cannot_update(forgot.why, file, forgot.error));
    };
    report(a.forgot, "login attempts", "the counter file");
    report(a.forgot_records, "recorded failures", "the records");
}

// What became of the lock that the count of `count` attempts asked for:
// the lock in force (the one made or one already there), or none when no
// lock was asked for or could be made.
std::optional<login_lock_record> lock_made(const Call &call, const char *user, const store::LoginAnswer &a, int count)
{
    if (!a.lock_wanted)
        return std::nullopt;
    if (a.added.state == store::Added::failed) {
        call.log(LOG_ERR, "cannot lock out '" + printable(user) + "': " + cannot_update(a.added.why, "the lock file", 0));
        return std::nullopt;
    }
    if (a.added.state == store::Added::added)
        call.log(LOG_NOTICE, "'" + printable(user) + "' is locked out after " + std::to_string(count) + " login attempts");
    // Fleet: a lock made here locks every host of the fleet.
    fleet_hooks::locked_locally(fleet_of(call), user, a.added.record, a.added.state == store::Added::added);
    return a.added.record;
}

// Counts the attempt before its password is asked for.  An attempt beyond
// deny, or one that cannot be counted, is refused here: its password is
// never tested.
int preauth(const Call &call, const char *user, const Policy &policy)
{
    if (policy.exempt || !policy.tracked)
        return PAM_SUCCESS;
    give_up_unanswered(call);
    const Checked c = ask_checked(call, user, true, [&] { return store::begin_login(user, rules_of(call, policy)); });
    if (c.rc == PAM_IGNORE)
        return PAM_IGNORE;
    if (c.rc != PAM_SUCCESS)
        return call.refuse(c.rc);
    const store::LoginAnswer &a = c.a;
    const Counted counted = counted_of(call, user, a.count, "it is refused before its password is tested");
    if (counted.without_privileges)
        return PAM_IGNORE;
    const std::optional<int> count = counted.number;
    if (!count)
        return call.refuse(PAM_AUTH_ERR);
    if (a.attempt)
        mark_attempt(call, user, *count, a.attempt);
    // Fleet: the attempt is counted in the fleet too, before its password
    // is tested; a fleet lock, or a fleet count past deny, refuses it.
    const bool fleet_refused =
        fleet_hooks::counted(fleet_of(call), user, policy.minutes) == fleet_hooks::Verdict::refuse;
    if (*count <= call.options.deny)
        return fleet_refused ? call.refuse(PAM_AUTH_ERR) : PAM_SUCCESS;
    // deny attempts have been let through (and not all of them ended in a
    // failure that locked, or they are still running): this one is not.
    // The lock makes the refusal end, after unlock_time.  A refusal of the
    // fleet has told the user of its lock already.
    if (const std::optional<login_lock_record> lock = lock_made(call, user, a, *count); lock && !fleet_refused)
        call.tell(lock_text(*lock));
    return call.refuse(PAM_AUTH_ERR);
}

// Always PAM_AUTH_ERR: a failed login stays failed whether or not it could
// be counted.
int authfail(const Call &call, const char *user, const Policy &policy)
{
    if (policy.exempt || !policy.tracked)
        return call.refuse(PAM_AUTH_ERR);
    // The attempt that preauth counted ends here as a failure: the counter
    // is raised and its record written, in one call.
    const Marked marked = take_attempt(call, user);
    const store::LoginAnswer a =
        store::fail_login(user, marked.token, marked.number, source_of(call), rules_of(call, policy));
    std::optional<int> count;
    if (marked.number != 0) {
        count = marked.number;
        if (a.count.count < 0)
            call.log(LOG_ERR, "cannot count the login attempt of '" + printable(user) + "' (it stays a failure): " +
                                  cannot_update(a.count.why, "the counter file", a.count.error));
        else if (!a.recorded.ok)
            call.log(LOG_ERR, "cannot record the failed login of '" + printable(user) + "': " + a.recorded.why);
    } else {
        const Counted counted = counted_of(call, user, a.count, "it stays a failure");
        if (counted.without_privileges)
            return PAM_IGNORE;
        count = counted.number;
        if (count && !a.recorded.ok)
            call.log(LOG_ERR, "cannot record the failed login of '" + printable(user) + "': " + a.recorded.why);
    }
    // Fleet: the attempt's fleet count (preauth's, or counted now) locks
    // the fleet when it has reached deny.
    fleet_hooks::failed(fleet_of(call), user, policy.minutes, marked.number != 0);
    if (count)
        lock_made(call, user, a, *count);
    return call.refuse(PAM_AUTH_ERR);
}

int authsucc(const Call &call, const char *user, const Policy &policy)
{
    // The attempt is taken off the handle only once the store has answered
    // it: one that a lock refuses (made since preauth) stays on the handle
    // and ends with it, as a failure, as in the account phase.
    const Marked marked = peek_attempt(call, user);
    const Checked c = ask_checked(call, user, !policy.exempt,
                                  [&] { return store::succeed_login(user, marked.token, true, !policy.exempt); });
    const store::LoginAnswer &a = c.a;
    if (!policy.exempt) {
        const int rc = c.rc;
        if (rc != PAM_SUCCESS && rc != PAM_IGNORE)
            return call.refuse(rc);
        take_attempt(call, user);
        if (rc == PAM_IGNORE)
            return PAM_SUCCESS; // a store this process may not use holds no count it could forget
        // Fleet: the fleet's count is forgotten, unless a fleet lock holds
        // (the local count has gone with the store's call: the fleet's
        // lock is copied locally in its place).
        if (fleet_hooks::forgot(fleet_of(call), user, policy.minutes) == fleet_hooks::Verdict::refuse)
            return call.refuse(PAM_AUTH_ERR);
    } else {
        take_attempt(call, user);
    }
    report_forgotten(call, user, a);
    return PAM_SUCCESS;
}

// The login window of the account's class, as the one decision `d` of
// login_window.h takes it (the tool's `access` gives the same answer).
int window_check(const Call &call, const char *user, const access::Decision &d)
{
    if (d.allowed()) {
        call.log(LOG_DEBUG, "'" + printable(user) + "' may log in now (" + access::rule_name(d.rule) + "): " + d.why);
        return PAM_SUCCESS;
    }
    switch (d.rule) {
    case access::Rule::class_database_unreadable:
        call.log(LOG_ERR, "refusing '" + printable(user) + "': " + d.why);
        call.tell("Login is not possible now: the login classes cannot be read.");
        break;
    case access::Rule::no_password_entry:
        call.log(LOG_ERR, "refusing '" + printable(user) + "': the password entry has gone");
        break;
    case access::Rule::class_unopened:
        call.log(LOG_NOTICE, "refusing '" + printable(user) + "': " + d.why);
        call.tell("Login is not allowed at this time for this account's login class.");
        break;
    default:
        call.log(LOG_NOTICE, "refusing '" + printable(user) + "': outside the login window of its class '" +
                                 printable(d.klass) + "': " + d.why);
        call.tell("Login is not allowed at this time for this account's login class.");
        break;
    }
    return PAM_PERM_DENIED;
}

int account(const Call &call, const char *user, const Policy &policy)
{
    // The window is decided first, so that the store is asked once: an
    // authentication that preauth counted on this handle has succeeded
    // (the account phase follows only a good one) without an authsucc line
    // after it, as in Debian's common-auth, and its count is forgotten when
    // the account may log in now.  The answers are given in their order:
    // the lock first.
    const access::Decision d = access::login_window(user, std::time(nullptr));
    const Marked marked = peek_attempt(call, user);
    const bool forget = marked.number != 0 && d.allowed();
    const Checked c = ask_checked(call, user, !policy.exempt,
                                  [&] { return store::succeed_login(user, marked.token, forget, !policy.exempt); });
    const store::LoginAnswer &a = c.a;
    // A lock file that this process may not read leaves the lock-out aside
    // (PAM_IGNORE), not the login window.
    if (!policy.exempt) {
        const int rc = c.rc;
        if (rc != PAM_SUCCESS && rc != PAM_IGNORE)
            return rc;
        // Fleet: a fleet lock refuses here too (a login by key comes only
        // here); it is recorded locally.  With an attempt to forget (the
        // window lets the user in, so the login succeeds unless locked),
        // the fleet's count goes in the same question.
        if (rc == PAM_SUCCESS) {
            const fleet_hooks::Context fleet = fleet_of(call);
            const fleet_hooks::Verdict v = forget ? fleet_hooks::forgot(fleet, user, policy.minutes)
                                                  : fleet_hooks::lock_check(fleet, user, policy.minutes);
            if (v == fleet_hooks::Verdict::refuse)
                return PAM_AUTH_ERR;
        }
    }
    if (int rc = window_check(call, user, d); rc != PAM_SUCCESS)
        return rc;
    if (forget) {
        take_attempt(call, user);
        report_forgotten(call, user, a);
    }
    return PAM_SUCCESS;
}

// The password entry of `user`, looked up once for the handle: the phases
// of one login (preauth, authfail or authsucc, the account phase) are one
// conversation about one user, as pam_modutil_getpwnam() keeps it for the
// other modules.  Only an entry that was found is kept, and only for the
// name it was found for: "no such user" and "cannot tell" are asked again.
constexpr const char *kAccountKey = "pam_orvex_account";

struct KnownAccount {
    std::string user;
    Account account;
};

void forget_account(pam_handle_t *, void *data, int) { delete static_cast<KnownAccount *>(data); }

Account account_of(const Call &call, const char *user)
{
    const void *data = nullptr;
    if (pam_get_data(call.pamh, kAccountKey, &data) == PAM_SUCCESS && data) {
        const auto *known = static_cast<const KnownAccount *>(data);
        if (known->user == user)
            return known->account;
    }
    Account account = find_account(user);
    if (account.found) {
        auto *known = new KnownAccount{user, account};
        if (pam_set_data(call.pamh, kAccountKey, known, forget_account) != PAM_SUCCESS)
            delete known; // asked again in the next phase
    }
    return account;
}

// The answer of a refused name or account in each phase.
int refusal_of(Mode mode) { return mode == Mode::authfail ? PAM_AUTH_ERR : PAM_USER_UNKNOWN; }

int run(pam_handle_t *pamh, int flags, int argc, const char **argv, bool auth)
{
    Parsed parsed = parse_options(argc, argv, auth);
    Call call{pamh, flags, parsed.options};
    for (const std::string &note : parsed.notes)
        call.log(LOG_INFO, note);
    for (const std::string &problem : parsed.problems)
        host::log_line(pamh, auth ? "auth" : "account", LOG_ERR, ("the service file's line is wrong: " + problem).c_str());
    if (!parsed.fatal.empty()) {
        host::log_line(pamh, auth ? "auth" : "account", LOG_ERR, ("the service file's line is wrong: " + parsed.fatal).c_str());
        return PAM_SERVICE_ERR;
    }
    const Mode mode = call.options.mode;
    const char *user = checked_user(call);
    if (!user)
        return auth ? call.refuse(refusal_of(mode)) : refusal_of(mode);
    const Account acct = account_of(call, user);
    if (!known_account(call, user, acct)) {
        // preauth leaves an unknown user to the rest of the stack: refusing
        // before the password prompt would tell who has an account.
        if (mode == Mode::preauth && acct.problem.empty())
            return PAM_IGNORE;
        return auth ? call.refuse(refusal_of(mode)) : refusal_of(mode);
    }
    const Policy policy = policy_of(call, user, acct);
    switch (mode) {
    case Mode::preauth:
        return preauth(call, user, policy);
    case Mode::authfail:
        return authfail(call, user, policy);
    case Mode::authsucc:
        return authsucc(call, user, policy);
    case Mode::none:
        break;
    }
    return account(call, user, policy);
}

// Nothing may leave the module by an exception; one that would refuses.
int guarded(pam_handle_t *pamh, int flags, int argc, const char **argv, bool auth) noexcept
{
    try {
        return run(pamh, flags, argc, argv, auth);
    } catch (...) {
        host::log_line(pamh, auth ? "auth" : "account", LOG_ERR, "out of memory");
        return auth ? PAM_AUTH_ERR : PAM_BUF_ERR;
    }
}

} // namespace

} // namespace orvex::pam

ORVEX_PAM_ENTRY int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return orvex::pam::guarded(pamh, flags, argc, argv, true);
}

ORVEX_PAM_ENTRY int pam_sm_setcred(pam_handle_t *, int, int, const char **) { return PAM_SUCCESS; }

ORVEX_PAM_ENTRY int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return orvex::pam::guarded(pamh, flags, argc, argv, false);
}

ORVEX_PAM_MODULE_END
