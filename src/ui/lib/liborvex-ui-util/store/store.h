// store.h - the lock-out store as its clients see it: its files (the lock
// file, the counter file and the failure records), and every question and change of the store with a typed answer.
//
// This is the store's one door.  The library's exported functions, the PAM
// module and the admin tool all go through it; none of them opens a store
// file by itself.  The exported functions keep their plain integer results
// (an answer that cannot be told becomes the failure value of that
// function, with the log line it always had); the module and the tool see
// "cannot tell" as what it is, and refuse (the module) or say so (the tool).
//
// The store's folder, /var/db, is checked before every opening as sshd's
// StrictModes checks a home folder: it and every folder above it must be
// owned by root (or the effective user) and writable by nobody else.  A
// store file is used when it is a regular file of the effective user, of
// any mode (a rewrite sets 0600) and any number of links (a second name of
// the store sees the same content: a warning says so).  A symbolic link
// at a store name is never followed; another user's file, a FIFO, a
// directory is refused.  Each refusal is logged once per call, at LOG_ERR,
// naming the file and why.
//
// Built as the internal static library orvex-ui-util-store, from which the
// shared library is made; the PAM module compiles it in and loads no
// library of ours, and the tool links it with the library's other objects
// in place of the shared library, so that each process holds one copy (its
// symbols are hidden: no copy takes another's place).  Its code never calls
// the library's exported functions.
#ifndef ORVEX_UI_UTIL_STORE_STORE_H
#define ORVEX_UI_UTIL_STORE_STORE_H

#include "orvex-ui-util.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::store {

// ---- the files ----------------------------------------------------------

// The lock file, the counter file, and the old single file of the records
// of recent failed logins, which is read once into the records folder
// (records.h) and removed.  The library's exported functions use only the
// first two.
enum class File : uint8_t { locks, attempts, failures };

struct FileInfo {
    File file;
    const char *path;
    const char *temp_path; // the rewrite's temporary file: the path and "+"
    mode_t mode;           // of a created file and of every rewrite
    int lock_order;        // with both held, the lower is taken first
    bool emits_events;     // its changes are reported as events
};

inline constexpr char kStoreDir[] = "/var/db";
inline constexpr FileInfo kFiles[] = {
    {File::locks, "/var/db/login-locks", "/var/db/login-locks+", 0600, 1, true},
    {File::attempts, "/var/db/login-attempts", "/var/db/login-attempts+", 0600, 2, false},
    {File::failures, "/var/db/login-failures", "/var/db/login-failures+", 0600, 3, false},
};
constexpr const FileInfo &info(File f) { return kFiles[static_cast<size_t>(f)]; }
// The lock order of the store: the lock file first, the counter file
// second, the failure records third (they are read and written only while
// the counter file is held, whose lock guards them).
static_assert(info(File::locks).lock_order < info(File::attempts).lock_order);
static_assert(info(File::attempts).lock_order < info(File::failures).lock_order);
static_assert(info(File::locks).file == File::locks && info(File::attempts).file == File::attempts &&
              info(File::failures).file == File::failures);

// The records of recent failed logins: one file per account in this
// root-only folder (records.h).  The third file above is the single file of
// earlier versions, which the folder takes in once.
inline constexpr char kRecordsFolder[] = "/var/db/login-failures.d";

inline constexpr const char *kLockFile = info(File::locks).path;
inline constexpr const char *kAttemptsFile = info(File::attempts).path;
inline constexpr const char *kFailuresFile = info(File::failures).path;
inline constexpr mode_t kStoreMode = 0600;

// ---- one call -----------------------------------------------------------

// Marks the span of one call of the store: a refusal or warning is logged
// once within it, however often the call meets it.  Nested scopes (an
// exported function that calls another) belong to the outermost one.
class CallScope {
public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
};

// The last failure that the store logged in the current call (the line as
// logged), for a client's "cannot tell: ..." or "could not ...: ...".
std::string last_failure();

// The store's own log lines, for its code (the write guards among it), not
// for its clients, which log in their own words.
// Logs a failure at LOG_ERR; the message names the file and ends with the
// system's error text where there is one.  It becomes the call's
// last_failure().
void log_err(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Logs a refusal at LOG_ERR, or a warning at LOG_WARNING, once per call
// (CallScope): the same line met again in the same call is not repeated.
void log_once(int priority, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// ---- opening ------------------------------------------------------------

enum class Opened : uint8_t {
    usable,     // fd holds the file under its exclusive lock
    missing,    // no file at the name (and none was to be created)
    refused,    // something at the name, or the folder, may not be used
    unreadable, // the open failed: error holds errno
};

struct OpenResult {
    Opened state = Opened::unreadable;
    UniqueFd fd;
    off_t size = -1; // as the check found it, for a reader's first guess
    int error = 0;   // errno of a failure
    std::string why; // refused, unreadable: a line that names the file and why

    explicit operator bool() const noexcept { return state == Opened::usable; }
};

// Opens the store file `f` with `flags` (O_RDONLY or O_RDWR, and O_CREAT
// to create it with the file's mode) and waits for its exclusive lock,
// after checking the folder and what stands at the name.  A refusal is
// logged (once per call); an unreadable file is not: its caller logs what
// the store's operation always logged.  Before anything reads the store, a
// copy-back that a killed process left half done is completed (see
// StoreRewrite in login_lock_store.h).
OpenResult open_file(File f, int flags);

// Makes the store's folder when it is missing (mode 0755, owned by root
// when the effective user is root).  "" on success, else why not, with
// the errno of the failure in `*error` when `error` is given.
std::string ensure_folder(int *error = nullptr);

// ---- answers ------------------------------------------------------------

// Whether `error`, the errno of a store's answer, says that the process
// lacks the rights to use the store (the files are root's and it is not
// root, or the store refused what stands there as not its own), rather
// than that the store failed.
constexpr bool lacks_privileges(int error) { return error == EACCES || error == EPERM; }

enum class Lock : uint8_t { locked, not_locked, cannot_tell };

struct LockAnswer {
    Lock state = Lock::cannot_tell;
    bool expired_stored = false; // look_lock: a lock that has run out is still stored
    std::string why;             // cannot_tell: what stopped the answer
    int error = 0;               // cannot_tell: errno of the failure
};

// Whether `user` is locked out, as a login asks: the first complete line
// of the user decides; an expired lock is dropped (with the user's count)
// while the lock file is held.  `record` is written as lines are read, as
// login_lock_find writes it.
LockAnswer find_lock(const char *user, login_lock_record &record);
// The same question, changing nothing: an expired lock stays stored.
LockAnswer look_lock(const char *user, login_lock_record &record);

// Whether the lock `record` has run out: it has an end, and the moment
// its unlock time stands for lies before the present
// (login_lock_is_expired).
bool has_run_out(const login_lock_record &record);

// ---- times --------------------------------------------------------------

// The present, in seconds since the epoch, as the store reads it.
int64_t clock_now();

// Whether `record` is a lock without end (its unlock time is 2147483647).
bool has_no_end(const login_lock_record &record);

// The moments that a lock's two 32-bit times stand for at `present`: each
// the moment nearest to `present` with the same low 32 bits, as the store
// compares them (login_lock_codec.h).  Every client that shows a lock's
// times or its time left reads them here.  No unlock moment for a lock
// without end.
struct LockMoments {
    int64_t lock = 0;
    std::optional<int64_t> unlock;
};
LockMoments lock_moments(const login_lock_record &record, int64_t present);

// Seconds as the whole minutes the store counts, rounded up: a lock asked
// for 61 seconds lasts 2 minutes.  For seconds from 0.
constexpr int64_t whole_minutes(int64_t seconds) noexcept { return (seconds + 59) / 60; }

// The whole minutes that a lock ending at the moment `until` has left at
// `present`, rounded up: none once it has run out, at least one while it
// is in force (through the second of `until`).
constexpr int64_t minutes_left(int64_t until, int64_t present) noexcept
{
    return until < present ? 0 : (until == present ? 1 : whole_minutes(until - present));
}

// Whether the last complete line of `user` holds an expired lock.
struct ExpiredAnswer {
    bool can_tell = false;
    bool expired = false;
};
ExpiredAnswer lock_expired(const char *user);

// The locks in force, in file order, each with its name decoded and cut
// to the record's 64 bytes.  `visit` sees each while the lock file is held
// (it must not open the lock file); `count` is the number visited.
struct WalkAnswer {
    bool can_tell = false;
    int count = 0;
    std::string why;
};
WalkAnswer walk_locks(login_lock_walk_cb visit, void *arg);
// The number of lock lines in force, with one reading of the clock.
WalkAnswer count_locks();

struct StoredCount {
    std::string user; // the name its key stands for: its first 127 bytes
    long count = 0;   // as stored
};
struct CountsAnswer {
    bool can_tell = false;
    std::vector<StoredCount> counts; // in file order; lines outside the format left out
    std::string why;
};
// The counts of failed logins as stored, read under the counter file's
// lock; no counter file is no counts.
CountsAnswer stored_counts();

// ---- changes ------------------------------------------------------------

struct CountAnswer {
    int count = -1;  // the new count, or -1
    std::string why; // -1: what failed
    int error = 0;   // -1: errno of the failure
};
// Counts one failed login of `user`; a lock that has run out is dropped
// first (login_lock_attempts_update).
CountAnswer count_failure(const char *user);

enum class Added : uint8_t { added, already_locked, failed };
struct AddAnswer {
    Added state = Added::failed;
    login_lock_record record{}; // added, already_locked: the lock in force
    std::string why;
};
// Locks `user` out for `minutes` unless a lock is in force; the test and
// the new line are made under one hold of the lock file, so a user never
// gets two lock lines from it.
AddAnswer add_lock(int32_t minutes, const char *user);

// What became of one store file in a removal.
enum class Removed : uint8_t { removed, none, failed };
struct RemoveAnswer {
    Removed state = Removed::failed;
    std::string why;
    Opened opened = Opened::usable; // how the store file opened
    int error = 0;                  // failed: errno of the failure
};
struct UnlockAnswer {
    RemoveAnswer counts;   // the counter file's lines of the user
    RemoveAnswer locks;    // the lock file's lines of the user
    RemoveAnswer failures; // unlock(): the user's failure records
};
// Unlocks `user`: the count goes first, then the locks (login_lock_clear),
// then the failure records.
UnlockAnswer unlock(const char *user);
// Forgets the failed logins of `user` and nothing else: the counter file's
// lines of the user (login_lock_attempts_clear).  No event.
RemoveAnswer forget_count(const char *user);
// ---- failure records ----------------------------------------------------
//
// The records of recent failed logins live in one file per account in the
// root-only folder /var/db/login-failures.d (records.h): each failure's
// time (seconds since the epoch), service, remote host and terminal (the
// line and its escaping are the codec's), and the attempts of the account's
// logins in flight.  Only the PAM module and the tool's `lockout fail`
// write them, and only for accounts that the password database knows; they
// never hold a password.  A user keeps his last kFailuresPerUser records,
// and never more than his count: records beyond it belong to failures whose
// count was forgotten, and are left out of every answer.  The old single
// file /var/db/login-failures is taken into the folder once, when the
// folder is first made, and then removed.

inline constexpr size_t kFailuresPerUser = 64;

// Where a failed login came from, as PAM tells it; any bytes.
struct FailureSource {
    std::string service, host, tty;
};
struct Failure {
    int64_t time = 0;
    FailureSource source;
};

struct RecordAnswer {
    bool ok = false;
    int error = 0;   // !ok: errno of the failure
    std::string why; // !ok: what failed
};

// ---- the phases of a login ------------------------------------------------
//
// Each phase of a login is one call of the store, which takes each file it
// needs once, in the lock order (the lock file, the counter file, the
// user's records), and answers every question of the phase from that one
// hold.  A login's attempt is counted before its password is tested, as an
// attempt in flight in the user's records (not in the counter): it ends as a
// failure (the counter is raised and the failure recorded) or as a success
// of its own.  A good login forgets the failures before it, never another
// attempt still in flight.  An attempt given up at the prompt (its handle
// ended, or its process went, without an answer) counts as a failure does
// and, with an interval, ages as one does.

// The rules of the login's service: how many attempts are let through,
// how long a lock lasts, and for how long a failure counts (0: until a
// good login).
struct LoginRules {
    int deny = 3;
    int32_t lock_minutes = 10;
    int64_t interval = 0;
};

// The attempt that begin_login() counted, for the phase that ends it.
struct AttemptToken {
    int64_t time = 0;
    int64_t pid = 0;
    uint64_t seq = 0;
    explicit operator bool() const noexcept { return pid != 0; }
};

struct LoginAnswer {
    LockAnswer lock;            // what the lock file said
    login_lock_record record{}; // locked: the lock in force
    CountAnswer count;          // begin: the attempt's number; fail: the new count (-1: not counted)
    AttemptToken attempt;       // begin: the attempt in flight, to be ended
    bool lock_wanted = false;   // the count has reached the point of a lock
    AddAnswer added;            // lock_wanted: what became of the lock
    RecordAnswer recorded;      // fail: the failure's record
    RemoveAnswer forgot;        // succeed: the count
    RemoveAnswer forgot_records; // succeed: the records
};

// preauth: whether `user` is locked out (an expired lock is dropped with
// his count); if not, counts the attempt: its number is the failures that
// count (with an interval, those of the interval: older records are
// subtracted from the counter and dropped), the attempts still open and
// this one.  Within deny the attempt is left in flight (`attempt`); beyond
// it the account is locked (`added`) and nothing is left in flight.  No
// durable write unless a record ages out or a lock is made.
LoginAnswer begin_login(const char *user, const LoginRules &rules);

// authfail: ends `attempt` (begun by begin_login; none: the attempt is
// counted here, as with no preauth) as a failure: the counter is raised and
// the failure recorded with `source` at the present time; the account is
// locked when `marked` (the number begin_login gave, or 0) or else the new
// count reaches deny.  Without `attempt` a failure that cannot be recorded
// is not counted either; with one, a record that cannot be written leaves
// the count raised (`recorded` says why).
LoginAnswer fail_login(const char *user, const AttemptToken &attempt, int marked, const FailureSource &source,
                       const LoginRules &rules);

// authsucc and the account phase: whether `user` is locked out (an expired
// lock is dropped; not asked when `check_lock` is false); if not and
// `forget`, ends `attempt` as a success: the count and the records of his
// failures are forgotten, and his other attempts still in flight stay.
LoginAnswer succeed_login(const char *user, const AttemptToken &attempt, bool forget, bool check_lock = true);

// The attempt's handle ended without an answer (a stack without authfail,
// a client that went away at the prompt): the attempt ends as a failure,
// at its own time, as fail_login() ends one, without a lock.  An attempt
// that has ended already is left alone.  One whose process went without
// even this (killed) stays open, given up, and counts the same way.
void give_up_login(const char *user, const AttemptToken &attempt, const FailureSource &source);

struct UserFailures {
    std::string user;              // the name its key stands for: its first 127 bytes
    long count = 0;                // the user's count, as stored
    std::vector<Failure> failures; // oldest first; at most `count` of them
};
struct FailuresAnswer {
    bool can_tell = false;
    std::vector<UserFailures> users; // every user with a count, in the counter file's order
    std::string why;
};
// The counts and the records behind them, read under the counter file's
// lock (which guards the records).  A user's records are his newest, as
// many as his count covers.
FailuresAnswer recorded_failures();

// Forgets the failure records of `user` (the count stays: unlock() and a
// good login forget that).  No failures file, or no record of the user,
// is Removed::none.
RemoveAnswer forget_failures(const char *user);
// The same for each of `users`, in one rewrite (an unlock of every
// account forgets the records of the users whose counts it forgot).
RemoveAnswer forget_failures(const std::vector<std::string> &users);
// Forgets every failure record (a reset of every count).
RemoveAnswer forget_all_failures();

// Resets every account in one call: every lock goes (the lock file is
// emptied), then every count (the counter file is emptied), then every
// failure record; the attempts in flight stay.  A counter file that
// cannot be opened changes nothing (`counts` says why, `locks` failed).
struct ResetAnswer {
    RemoveAnswer locks, counts, failures;
    size_t users = 0;               // the counts forgotten
    std::vector<std::string> kept; // counts failed: the users whose counts stay
};
ResetAnswer reset_all();

// Unlocks every account (login_lock_clear_all): the counts of the users
// of the lock lines go first (a count that cannot be forgotten makes
// `counts` failed, and does not stop the rest), then the lock file is
// emptied.  `with_failures`: then the failure records of those users go
// too (the exported login_lock_clear_all uses the two store files only).
UnlockAnswer unlock_all(bool with_failures = false);

} // namespace orvex::store

#endif
