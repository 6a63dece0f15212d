// pam_orvex.cpp - the PAM service module pam_orvex.so: the lock-out store
// and the login-class window of liborvex-ui-util for any program that logs
// users in through PAM.
//
// An auth line takes a mode, so that the module stands where pam_faillock
// stands in a stack:
//   preauth   refuses while the user is locked out;
//   authfail  counts one failed login, locks the account when the count
//             reaches deny, and always answers PAM_AUTH_ERR;
//   authsucc  forgets the failed logins, unless the account is locked out.
// The account phase refuses while the user is locked out and outside the
// login window of the user's class.
//
// Every answer that is not a plain "yes" refuses: a broken line, a name the
// store may not hold, a user the password database does not know, a store
// that cannot tell (root's login too), a class database that exists but
// cannot be read.  The store is asked through its typed interface
// (store.h): the module opens no store file itself.  Nothing is written for
// a user who has no account, so typing names at a login prompt cannot grow
// the store.
#include "checks.h"
#include "options.h"
#include "orvex-ui-util.h"
#include "log_text.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"
#include "store.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

namespace orvex::pam {

namespace {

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
        pam_syslog(pamh, priority, "%s", text.c_str());
    }

    // One line to the user through the conversation, unless silenced.
    void tell(const std::string &text) const
    {
        if (options.silent || (flags & PAM_SILENT))
            return;
        pam_error(pamh, "%s", text.c_str());
    }
};

// The user's name, checked.  Null after refusal, which is logged.
const char *checked_user(const Call &call)
{
    const char *user = nullptr;
    int rc = pam_get_user(call.pamh, &user, nullptr);
    if (rc != PAM_SUCCESS || !user) {
        call.log(LOG_ERR, std::string("cannot get the user name: ") + pam_strerror(call.pamh, rc));
        return nullptr;
    }
    if (std::string p = user_name_problem(user); !p.empty()) {
        call.log(LOG_NOTICE, "refusing '" + printable(user) + "': " + p);
        return nullptr;
    }
    return user;
}

// Whether `account` is one the module acts for; refusals are logged.  The
// name of a user without an account is left out of the log: a password
// typed into the name prompt would end up there.
bool known_account(const Call &call, const char *user, const Account &account)
{
    if (!account.found && !account.problem.empty()) {
        call.log(LOG_ERR, "cannot look up '" + printable(user) + "' in the password database: " + account.problem);
        return false;
    }
    if (!account.found) {
        call.log(LOG_NOTICE, "refusing a user who is not in the password database");
        call.log(LOG_DEBUG, "unknown user '" + printable(user) + "'");
        return false;
    }
    return true;
}

// Root is locked out only with even_deny_root, as with pam_faillock: a lock
// of root could otherwise shut the administrator out by a few bad guesses.
bool exempt(const Call &call, const Account &account) { return account.uid == 0 && !call.options.even_deny_root; }

std::string lock_text(const login_lock_record &lock)
{
    if (lock.ll_unlock_time == INT32_MAX)
        return "The account is locked out until an administrator unlocks it.";
    // Whole minutes, rounded up; a lock in its last second still has one.
    const int64_t left = int64_t{lock.ll_unlock_time} - static_cast<int64_t>(time(nullptr));
    const int64_t minutes = left <= 0 ? 1 : (left + 59) / 60;
    return "The account is locked out for " + std::to_string(minutes) + (minutes == 1 ? " more minute." : " more minutes.");
}

// PAM_SUCCESS when `user` is not locked out; otherwise refuses with `refusal`
// and tells the user.  A store that cannot tell refuses too, and the log
// says which file and why.
int lock_check(const Call &call, const char *user, int refusal)
{
    // Only the lock file decides; the counter file is the store's to
    // touch when it drops an expired lock, and its failure there is logged.
    login_lock_record lock{};
    const store::LockAnswer answer = store::find_lock(user, lock);
    if (answer.state == store::Lock::cannot_tell) {
        call.log(LOG_ERR, "refusing '" + printable(user) + "': the lock-out store cannot tell: " + answer.why);
        return refusal;
    }
    if (answer.state == store::Lock::not_locked)
        return PAM_SUCCESS;
    call.log(LOG_NOTICE, "'" + printable(user) + "' is locked out until " + orvex::iso8601_utc(lock.ll_unlock_time));
    call.tell(lock_text(lock));
    return refusal;
}

int preauth(const Call &call, const char *user, const Account &account)
{
    return exempt(call, account) ? PAM_SUCCESS : lock_check(call, user, PAM_AUTH_ERR);
}

// Why a change of the store failed, as the store said, or else as errno
// left it.
std::string cannot_update(const std::string &why, const char *what, int error)
{
    if (!why.empty())
        return why;
    return std::string(what) + " cannot be updated" + (error ? std::string(": ") + std::strerror(error) : "");
}

// Always PAM_AUTH_ERR: a failed login stays failed whether or not it could
// be counted.
int authfail(const Call &call, const char *user, const Account &account)
{
    if (std::string p = store::ensure_folder(); !p.empty()) {
        call.log(LOG_ERR, "cannot count the failed login of '" + printable(user) + "': " + p);
        return PAM_AUTH_ERR;
    }
    errno = 0;
    const store::CountAnswer counted = store::count_failure(user);
    const int count = counted.count;
    if (count < 0) {
        call.log(LOG_ERR, "cannot count the failed login of '" + printable(user) +
                              "': " + cannot_update(counted.why, "the counter file", errno));
        return PAM_AUTH_ERR;
    }
    call.log(LOG_DEBUG, "failed login " + std::to_string(count) + " of '" + printable(user) + "'");
    if (count < call.options.deny || exempt(call, account))
        return PAM_AUTH_ERR;
    errno = 0;
    const store::AddAnswer added = store::add_lock(call.options.unlock_minutes, user);
    if (added.state == store::Added::failed) {
        call.log(LOG_ERR, "cannot lock out '" + printable(user) + "': " + cannot_update(added.why, "the lock file", errno));
        return PAM_AUTH_ERR;
    }
    call.log(LOG_NOTICE, "'" + printable(user) + "' is locked out after " + std::to_string(count) + " failed logins");
    return PAM_AUTH_ERR;
}

int authsucc(const Call &call, const char *user, const Account &account)
{
    if (!exempt(call, account))
        if (int rc = lock_check(call, user, PAM_AUTH_ERR); rc != PAM_SUCCESS)
            return rc;
    // A count that cannot be forgotten only brings a lock nearer: the login
    // itself has succeeded.
    if (login_lock_attempts_clear(user) < 0)
        call.log(LOG_ERR, "cannot forget the failed logins of '" + printable(user) + "'");
    return PAM_SUCCESS;
}

// Whether the class database exists; a system without one has no login
// windows configured.  Refuses (false, `problem` set) when it exists but
// cannot be read.
bool class_database(std::string &problem)
{
    struct stat st;
    if (::lstat(kLoginConf, &st) != 0 && errno == ENOENT)
        return false;
    problem = file_problem(kLoginConf, O_RDONLY);
    return true;
}

// Why the login window refused: the class could not be opened, or the
// moment lies outside its window.
std::string window_refusal(struct passwd *pw)
{
    errno = 0;
    login_cap_t *lc = login_getpwclass(pw);
    if (!lc)
        return std::string("its login class cannot be opened: ") + (errno ? std::strerror(errno) : "no such class");
    std::string text = std::string("outside the login window of its class '") + printable(lc->lc_class) + "'";
    login_close(lc);
    return text;
}

int window_check(const Call &call, const char *user)
{
    std::string problem;
    if (!class_database(problem)) {
        call.log(LOG_DEBUG, "no login windows: there is no " + std::string(kLoginConf));
        return PAM_SUCCESS;
    }
    if (!problem.empty()) {
        call.log(LOG_ERR, "refusing '" + printable(user) + "': " + problem);
        call.tell("Login is not possible now: the login classes cannot be read.");
        return PAM_PERM_DENIED;
    }
    // The entry of the lookup just made; nothing in between looks up again.
    errno = 0;
    struct passwd *pw = getpwnam(user);
    endpwent();
    if (!pw) {
        call.log(LOG_ERR, "refusing '" + printable(user) + "': the password entry has gone");
        return PAM_PERM_DENIED;
    }
    if (evaluate_access_time(pw) == 0)
        return PAM_SUCCESS;
    call.log(LOG_NOTICE, "refusing '" + printable(user) + "': " + window_refusal(pw));
    call.tell("Login is not allowed at this time for this account's login class.");
    return PAM_PERM_DENIED;
}

int account(const Call &call, const char *user, const Account &account)
{
    if (!exempt(call, account))
        if (int rc = lock_check(call, user, PAM_AUTH_ERR); rc != PAM_SUCCESS)
            return rc;
    return window_check(call, user);
}

// The answer of a refused name or account in each phase.
int refusal_of(Mode mode) { return mode == Mode::authfail ? PAM_AUTH_ERR : PAM_USER_UNKNOWN; }

int run(pam_handle_t *pamh, int flags, int argc, const char **argv, bool auth)
{
    ParsedOptions parsed = parse_options(argc, argv, auth);
    Call call{pamh, flags, parsed.options};
    if (!parsed.error.empty()) {
        pam_syslog(pamh, LOG_ERR, "the service file's line is wrong: %s", printable(parsed.error).c_str());
        return PAM_SERVICE_ERR;
    }
    const Mode mode = call.options.mode;
    const char *user = checked_user(call);
    if (!user)
        return refusal_of(mode);
    const Account acct = find_account(user);
    if (!known_account(call, user, acct))
        // preauth leaves an unknown user to the rest of the stack: refusing
        // before the password prompt would tell who has an account.
        return mode == Mode::preauth && acct.problem.empty() ? PAM_IGNORE : refusal_of(mode);
    switch (mode) {
    case Mode::preauth:
        return preauth(call, user, acct);
    case Mode::authfail:
        return authfail(call, user, acct);
    case Mode::authsucc:
        return authsucc(call, user, acct);
    case Mode::none:
        break;
    }
    return account(call, user, acct);
}

// Nothing may leave the module by an exception; one that would refuses.
int guarded(pam_handle_t *pamh, int flags, int argc, const char **argv, bool auth) noexcept
{
    try {
        return run(pamh, flags, argc, argv, auth);
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "out of memory");
        return auth ? PAM_AUTH_ERR : PAM_BUF_ERR;
    }
}

} // namespace

} // namespace orvex::pam

// The entry points are the module's only visible symbols (with the version
// script, its only exported ones).
#define ORVEX_PAM_ENTRY extern "C" __attribute__((visibility("default")))

ORVEX_PAM_ENTRY int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return orvex::pam::guarded(pamh, flags, argc, argv, true);
}

ORVEX_PAM_ENTRY int pam_sm_setcred(pam_handle_t *, int, int, const char **) { return PAM_SUCCESS; }

ORVEX_PAM_ENTRY int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return orvex::pam::guarded(pamh, flags, argc, argv, false);
}
