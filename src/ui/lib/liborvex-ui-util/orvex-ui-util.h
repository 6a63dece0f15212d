/*
 * orvex-ui-util.h - public interface of liborvex-ui-util.
 *
 * Utility functions for the management user interface: the login lock-out
 * store, login-class access times, permission masks, and a handful of small
 * helpers (string tree, argument splitting, time macros, privilege switching,
 * IPv4 host checks, the commit revision).  Every function runs on the
 * caller's thread; the library keeps no state between calls apart from the
 * two store files under /var/db.
 *
 * This header compiles as C99 and as C++.
 *
 * Null pointers.  Each declaration says, for every pointer argument, whether
 * it may be NULL and what that gives.  Where a NULL leaves the function
 * nothing to answer, the call fails as any failed call of it does (the
 * failure value it documents) and sets errno to EINVAL; it never crashes.
 * Where NULL is allowed, it has the meaning written beside it.
 */
#ifndef ORVEX_UI_UTIL_H
#define ORVEX_UI_UTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORVEX_NOEXCEPT noexcept
extern "C" {
#else
#define ORVEX_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Events and the version record
 * ---------------------------------------------------------------------- */

/*
 * The tag lists of the library's events, one per slot; each list is a
 * null-terminated array of argument names.  Slot 0 is read-only and empty,
 * slot 8 is an empty list in writable data.
 */
extern const char *const *errmsg_orvex_ui_util_tags[9];
extern const char *const errmsg_orvex_ui_util_tags_0[1];
extern const char *errmsg_orvex_ui_util_tags_1[2];
extern const char *errmsg_orvex_ui_util_tags_2[3];
extern const char *errmsg_orvex_ui_util_tags_3[3];
extern const char *errmsg_orvex_ui_util_tags_4[3];
extern const char *errmsg_orvex_ui_util_tags_5[3];
extern const char *errmsg_orvex_ui_util_tags_6[2];
extern const char *errmsg_orvex_ui_util_tags_7[4];
extern const char *errmsg_orvex_ui_util_tags_8[1];

/* The version record read by the system's version-reporting tools. */
#define ORVEX_SW_VERSION_SIZE 1860
extern unsigned char orvex_eba83027_liborvex_ui_util_sw_version[ORVEX_SW_VERSION_SIZE];
extern unsigned char sw_version[ORVEX_SW_VERSION_SIZE];

/* ------------------------------------------------------------------------
 * Login lock-out store: /var/db/login-locks and /var/db/login-attempts
 *
 * The lock file holds one line per lock, the counter file one line per user
 * with consecutive failed logins; both are created with mode 0600 and need
 * the rights of their owner (root).  A missing store file is an ordinary
 * answer ("not locked", "nothing to unlock"), and so, for the queries, is one
 * that cannot be opened: a caller that must tell the two apart checks the
 * files' access first.  Every call opens, locks (exclusive flock(), waited
 * for), uses and closes the files within itself, so any number of processes
 * may call at once; the lock file is always taken before the counter file.
 * Failures of system calls are logged with syslog() at LOG_ERR; changes are
 * reported as events through the platform's logging_event().
 *
 * The folder /var/db must exist: the library makes the two files and the
 * records folder in it, never /var/db itself.  Without it the calls that
 * create a file (login_lock_add, login_lock_attempts_update) fail (-1, their failure logged with "No such
 * file or directory"), and every other call answers as for missing files
 * ("not locked", "nothing to unlock").
 *
 * What a write does to the calling process.  For the whole of each write
 * of a store file (from a rewrite's temporary file to its copy-back, a
 * count raised in place, and the completion of a copy-back that a killed
 * process left half done, which
 * any call that opens a store file, a query too, performs first), the
 * library
 *   - holds off every catchable signal, SIGXFSZ among them, in the CALLING
 *     THREAD (pthread_sigmask), and puts the thread's mask back afterwards:
 *     a signal that only this thread may take waits until then, except a
 *     SIGXFSZ that the write itself raised, which is taken back, never
 *     delivered;
 *   - raises the soft RLIMIT_FSIZE of the WHOLE PROCESS to the hard limit
 *     (to unlimited where the process may raise the hard limit too), and
 *     puts it back afterwards: the caller's other threads can write files
 *     past their limit for that time, and a thread that changes the limit
 *     meanwhile has its change undone.
 * So "ulimit -f 0" cannot kill a login program before a failed login is
 * counted: the write succeeds, or fails with EFBIG and the call reports -1.
 * A daemon whose other threads rely on the file-size limit keeps them
 * apart from the calls that write the store: login_lock_add, _clear,
 * _attempts_clear, _clear_all, _attempts_update, login_lock_find (which may
 * drop a lock that has run out), and, after a writer was killed mid-way,
 * the first call of any kind that opens the store.
 *
 * User names are keyed by their first 127 bytes: two names that agree in
 * those share one lock and one count.  Every name argument is a
 * NUL-terminated text; a NULL name fails (see below).
 *
 * A failed login, end to end:
 *
 *   int n = login_lock_attempts_update(user);   // the new count, or -1
 *   if (n >= my_threshold)
 *       login_lock_add(my_minutes, user);        // 0: locked (now or before)
 *   ...
 *   login_lock_record r;
 *   if (login_lock_find(user, &r) == 0)          // at each later attempt
 *       refuse_until(r.ll_unlock_time);
 * ---------------------------------------------------------------------- */

/*
 * Limits the caller sets.  The library runs inside set-user-id login
 * programs, which inherit whatever limits their caller chose, so each call
 * lifts for its own duration the two limits that could stop it half-way,
 * and puts them back before it returns:
 *
 *  - RLIMIT_FSIZE: raised to the hard limit (to unlimited where the process
 *    may raise the hard limit too) while the store is written, with every
 *    catchable signal held off (for a write of one system call, only where
 *    that write could reach the limit); a write that still passes it fails
 *    with EFBIG, and the call fails as its contract says.
 *  - RLIMIT_NOFILE: raised, for the rest of the call, when a descriptor is
 *    refused, so that the descriptors below can be opened besides those the
 *    process has open (up to the hard limit, or past it where the process
 *    may raise the hard limit too).  Where that many cannot be had, the call
 *    opens no store file from there on (login_lock_clear_all none at all):
 *    it logs why at LOG_ERR, sets errno to EMFILE and answers as for a store
 *    file that cannot be opened.  login_lock_find's -1 is then no "not
 *    locked": errno is EMFILE and the log says so.
 *
 * The descriptors a call holds at once, at most: the store files, the
 * temporary file, the two ends of the copy-back, and the system log's
 * socket.  Limits belong to the whole process: other threads see the
 * raised ones while a call runs.
 */
#define LOGIN_LOCK_FDS_QUERY     5 /* _is_expired_by_user, _walk, _count */
#define LOGIN_LOCK_FDS_FIND      6 /* _find (it may drop an expired lock) */
#define LOGIN_LOCK_FDS_ADD       6 /* _add */
#define LOGIN_LOCK_FDS_CLEAR     5 /* _clear, _attempts_clear */
#define LOGIN_LOCK_FDS_CLEAR_ALL 7 /* _clear_all */
#define LOGIN_LOCK_FDS_UPDATE    5 /* _attempts_update */

#define LOGIN_LOCK_USER_SIZE    65   /* ll_user, terminator included */
#define LOGIN_LOCK_HEXUSER_SIZE 636  /* longest encoded name + NUL */
#define LOGIN_LOCK_USER_MAX     257  /* longest decoded name + NUL */

/* A lock, as the store's readers hand it out.  Plain data, owned by whoever
 * allocates it.
 *
 * Its times are the low 32 bits of seconds since the epoch, as the lock
 * file stores them: from 2038-01-19 03:14:08 UTC on they are negative.
 * Each stands for the moment nearest to the present with the same low 32
 * bits, which is exact while that moment is less than 2^31 seconds (about
 * 68 years) away.  A caller that reads ll_unlock_time itself (rather than
 * asking login_lock_is_expired) must therefore:
 *   - take LOGIN_LOCK_NO_END as a lock without end (in force until unlocked);
 *   - otherwise work out the moment in 64 bits and compare that:
 *       int64_t now = time(NULL);
 *       int64_t until = now + (int32_t)((uint32_t)r->ll_unlock_time - (uint32_t)now);
 *       in force while now <= until; minutes left (until - now + 59) / 60;
 *     and never compare ll_unlock_time with a 32-bit present, nor show it
 *     as a date as it is.  ll_lock_time is read the same way. */
#define LOGIN_LOCK_NO_END INT32_MAX /* ll_unlock_time of a lock without end */
typedef struct login_lock_record {
    char    ll_user[LOGIN_LOCK_USER_SIZE]; /* the name, cut to its first 64 bytes */
    int32_t ll_lock_time;                  /* low 32 bits of seconds since the epoch */
    int32_t ll_unlock_time;                /* the same, or LOGIN_LOCK_NO_END */
} login_lock_record;

/* Called by login_lock_walk once per lock in force.  `record` is the walk's
 * own, never NULL, valid only during the call (copy what you keep); `arg`
 * is the caller's value, passed as it is (NULL included).  The callback
 * runs while the walk holds the lock file: it must not call a function
 * that opens the lock file (login_lock_find, _is_expired_by_user, _walk,
 * _count, _add, _clear, _clear_all, _attempts_update), which would wait for
 * ever on that lock.
 * login_lock_attempts_clear, which touches only the counter file, and the
 * functions that touch no file may be called. */
typedef void (*login_lock_walk_cb)(login_lock_record *record, void *arg);

/* A null user name reads and writes nothing: the functions below that take
 * one then fail with errno EINVAL: -1 for the changes, "not locked" (-1 or
 * 0) for the queries, the empty text for the encoder.
 *
 * The empty name "" is a name like another, with the empty key: a lock line
 * of it is written (login_lock_add(5, "") appends a line beginning with
 * "|" and emits its event on every call), but no query ever reads such a
 * line, so "" is never locked out and each add writes one more line.
 * Callers refuse the empty name before they get here. */

/*
 * Writes the store key of `user` into `dst`, which has room for
 * LOGIN_LOCK_HEXUSER_SIZE bytes: each of the name's first 127 bytes as its
 * signed decimal value and a blank ("root" gives "114 111 111 116 ").  Takes
 * no lock and touches no file.  A NULL `user` writes ""; a NULL `dst`
 * writes nothing (errno EINVAL).
 */
void login_lock_get_hexuser(char *dst, const char *user) ORVEX_NOEXCEPT;

/*
 * Writes the name that the key `hexuser` encodes into `dst`, which has room
 * for LOGIN_LOCK_USER_MAX bytes (the key is read up to its 511th
 * character; a zero byte is dropped).  The inverse of
 * login_lock_get_hexuser for every name of up to 127 bytes below 128.  A
 * NULL `hexuser` writes ""; a NULL `dst` writes nothing (errno EINVAL).
 */
void login_lock_get_user(char *dst, const char *hexuser) ORVEX_NOEXCEPT;

/*
 * Whether `user` is locked out now, as a login program asks.
 * Returns 0 when a lock is in force; `*record` then holds it.  Returns -1
 * when not: no lock, a lock file that cannot be read, or a lock that has
 * run out, which this call removes (with the event
 * "LIBVYK_LOGIN_ACCOUNT_UNLOCKED"), forgetting the user's failed logins too.
 * `*record` is then unspecified.  So the call may change the store; to only
 * look, use login_lock_walk.  `record` may be NULL: the answer, and what the
 * call does to the store, are the same, only no lock is copied out.
 */
int login_lock_find(const char *user, login_lock_record *record) ORVEX_NOEXCEPT;

/* 1 when the lock in `*record` has run out, else 0: the present lies after
 * the moment ll_unlock_time stands for (see login_lock_record), on either
 * side of 2038; LOGIN_LOCK_NO_END never runs out.
 * Reads ll_unlock_time alone; touches no file.  A NULL `record` gives 0
 * (errno EINVAL): the answer that keeps a lock in force. */
int login_lock_is_expired(const login_lock_record *record) ORVEX_NOEXCEPT;

/* 1 when the last complete lock line of `user` has run out; 0 when it is in
 * force, when the user has none, or when the lock file cannot be read.
 * Only reads.  A NULL `user` gives 0 (errno EINVAL). */
int login_lock_is_expired_by_user(const char *user) ORVEX_NOEXCEPT;

/*
 * Calls `cb` with `arg` for each lock in force, in file order, holding the
 * lock file throughout (see login_lock_walk_cb: the callback must not call
 * the store).  Returns the number of locks in force; 0 also when the lock
 * file is missing or cannot be read.  Only reads.  A NULL `cb` only counts,
 * as login_lock_count does; `arg` may be anything, NULL included.
 */
int login_lock_walk(login_lock_walk_cb cb, void *arg) ORVEX_NOEXCEPT;

/* The number of locks in force (0 when the lock file is missing or cannot
 * be read).  Only reads. */
int login_lock_count(void) ORVEX_NOEXCEPT;

/* 1 when standard input is a terminal that the terminal database marks
 * secure (TTY_SECURE), else 0. */
int login_lock_is_secure_tty(void) ORVEX_NOEXCEPT;

/*
 * Locks `user` out for `minutes` (0 locks to the end of the current
 * second), unless a lock is in force already, which stays as it is.  The
 * times are stored as their low 32 bits (see login_lock_record), so a lock
 * keeps its end past 2038.  More than 35791394 minutes (about 68 years,
 * the longest the store can tell the end of) make a lock without end
 * (LOGIN_LOCK_NO_END), as INT32_MAX asks for one.  A lock whose end would
 * be stored as LOGIN_LOCK_NO_END is held one second longer.  Creates the
 * lock file (0600) when missing and emits
 * "LIBVYK_LOGIN_ACCOUNT_LOCKED".  Returns 0 when the account is locked, by
 * this call or before it; -1 when the lock could not be stored (the file
 * is then as it was).
 *
 * Negative minutes are taken as they are, back to 2^30 seconds (about 34
 * years, so that the line reads as past for as long): the line is written
 * with an unlock time in the past, and the event emitted, but the lock is
 * not in force, so login_lock_add(-5, "u") answers 0 with no lock in force (the
 * next login_lock_find of the user drops the line again).  A caller that
 * means "no lock" must not call; one that means "without end" passes
 * INT32_MAX.  The empty name: see above.  A NULL `user` fails (-1, EINVAL).
 */
int login_lock_add(int32_t minutes, const char *user) ORVEX_NOEXCEPT;

/*
 * Unlocks `user`: forgets the user's failed logins, then removes the user's
 * lock lines.  Returns 0 when lock lines were removed (event
 * "LIBVYK_LOGIN_ACCOUNT_UNLOCKED"); 1 when there was none or no lock file
 * ("LIBVYK_LOGIN_ACCOUNT_NOT_LOCKED"); -1 when the rewrite failed
 * ("LIBVYK_LOGIN_ACCT_NOT_UNLOCKED"): the lock file then holds its old
 * content, whole.  A NULL `user` fails (-1, EINVAL), changing nothing.
 */
int login_lock_clear(const char *user) ORVEX_NOEXCEPT;

/* Forgets the failed logins of `user`.  Returns 0 when the counter file no
 * longer holds them (rewritten without them, or it had none), 1 when there
 * is no counter file or it cannot be opened, -1 when the rewrite failed
 * (the file then holds its old content, whole).  Emits no event.  A NULL
 * `user` fails (-1, EINVAL). */
int login_lock_attempts_clear(const char *user) ORVEX_NOEXCEPT;

/*
 * Unlocks every account: forgets the failed logins of each user with a lock
 * line (in force or run out), then empties the lock file.  Returns 0 when
 * lock lines were dropped (event "LIBVYK_LOGIN_ACCOUNT_UNLOCKED" for
 * "[all]"), 1 when there were none or no lock file
 * ("LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED"), -1 when the lock file could not be
 * emptied ("LIBVYK_LOGIN_ACCT_NOT_UNLOCKED").  Users with failed logins but
 * no lock keep their counts.
 */
int login_lock_clear_all(void) ORVEX_NOEXCEPT;

/*
 * Counts one more consecutive failed login of `user`.  A lock of the user
 * that has run out is dropped first, so the count starts again at 1.
 * Creates the counter file (0600) when missing.  Returns the new count (1
 * or more), or -1 when it could not be stored (the file is then as it
 * was).  The caller compares the count with its own threshold and calls
 * login_lock_add.  A NULL `user` fails (-1, EINVAL): a caller that refuses
 * the login on -1 refuses it then too.
 */
int login_lock_attempts_update(const char *user) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Login classes and access time
 *
 * `struct passwd` here is the TARGET's password entry, with the login class
 * (pw_class) and the account's expiry (pw_expire): the one that
 * <platform/pwd.h> declares and its getpwnam() returns (on Linux, bound to
 * the platform layer's lookup: the system's accounts, with the class and
 * expiry from /etc/master.passwd for those it lists).  The C
 * library's <pwd.h> declares another struct of the same name and layout
 * without those fields; passing its entry would read beyond it.  A source
 * file that calls these includes <platform/pwd.h> and not <pwd.h>.
 * ---------------------------------------------------------------------- */

struct login_cap;
struct passwd;

/*
 * The login class named by `user`'s password entry, opened from
 * /etc/login.conf ("default" for an empty or unknown class: its lc_class
 * says which record opened), or NULL for a user that the password
 * database lacks, a class database with neither, or a NULL `user` (errno
 * EINVAL).  The caller owns the record and closes it with login_cap_close.
 */
struct login_cap *login_cap_open(const char *user) ORVEX_NOEXCEPT;

/* Closes a record of login_cap_open; NULL is allowed and does nothing. */
void login_cap_close(struct login_cap *lc) ORVEX_NOEXCEPT;

/*
 * Whether `pwd`'s login class allows a login at this moment (UTC), by the
 * class's "days.allow", "access-start" and "access-end".  Returns 0 when a
 * login is allowed now, 1 when it is refused or cannot be decided: no
 * class opens, a window with only one end, a time that is not hhmm, a
 * "days.allow" that admits no day.  Fails closed.
 *
 * A NULL `pwd` is judged by the class "default", as an entry without a
 * class is: NULL does not refuse by itself.  (Through the macro below a
 * literal NULL does not compile; a null pointer variable passes.)
 */
int evaluate_access_time(struct passwd *pwd) ORVEX_NOEXCEPT;

/*
 * The guard against the C library's entry.  Every call goes through this
 * macro, which names pw_class, a field that only the target's entry has.
 * IF THE COMPILER STOPS HERE ("has no member named 'pw_class'", or an
 * incomplete type): the entry passed is the C library's struct passwd from
 * <pwd.h> (or none is declared).  Include <platform/pwd.h> instead of
 * <pwd.h> and take the entry from its getpwnam(), which returns the
 * target's entry with the class and expiry.  The argument is evaluated
 * once; (evaluate_access_time)(p) and &evaluate_access_time bypass the
 * macro.
 */
#define evaluate_access_time(pwd) \
    (evaluate_access_time)(((void)sizeof((pwd)->pw_class), (pwd)))

/* ------------------------------------------------------------------------
 * Permission bits
 *
 * A permission mask is 64 bits, one per permission; the names and the named
 * masks (REQ_NONE, REQ_ALL_BIT, REQ_CONFIG_BIT, REQ_CONFIG_CONTROL_BIT,
 * require_all_view, require_all_control) are the platform's
 * (<platform/require.h>).  Everything fails closed: what cannot be
 * determined grants nothing.
 *
 * Each computation is first offered to a platform hook of its name
 * (<platform/platform_hook.h>); a hook that reports found decides, except
 * for "ddl_user_class", which has no found flag.  The hooks a platform may
 * install, and what each receives (PH_TYPE_POINTER arguments; the outputs
 * are preset):
 *
 *   "ddl_class_req"    "perm": uint64_t * preset to 0 (output).  Not told
 *                      the class name.  Answers ddl_class_req.
 *   "ddl_user_class"   "login_class": const char ** preset to NULL
 *                      (output).  Not told the user.  A name left there is
 *                      the answer of ddl_user_class.
 *   "ddl_local_perms"  "user": the user name (input), "perm": uint64_t *
 *                      (output).  Answers the local mask of a user.
 *   "ddl_remote_perms" "perm": uint64_t * preset to REQ_NONE (output).  Not
 *                      told the process.  Answers the remote mask; no file
 *                      is read and no event emitted then.
 *   "get_perm_file"    "pid": int32_t (PH_TYPE_INT32, input), "path":
 *                      const char ** preset to NULL (output).  The path of
 *                      the process's permission file; the library never
 *                      frees it.  Without it the remote mask is REQ_NONE.
 *   "get_env_file"     the same, for the process's environment file, whose
 *                      "local-user NAME" line names the account whose class
 *                      ddl_user_has_perm asks.
 *
 * A hook's answer counts when it returns 0 (platform_hook_call) and sets the
 * found flag.
 * ---------------------------------------------------------------------- */

/*
 * The mask of the login class `login_class`: the hook "ddl_class_req" when
 * it answers (it is asked first, and is not told the class); REQ_ALL_BIT
 * for "all-login"; otherwise the class's "perm" names (all of them known,
 * or no bit), with the implications of ddl_update_permbits and
 * "configure.allow" and "configure.allow.0".  A class that /etc/login.conf
 * lacks gives 0, and so does a NULL `login_class` (errno EINVAL) unless the
 * hook answers.
 */
uint64_t ddl_class_req(const char *login_class) ORVEX_NOEXCEPT;

/*
 * Adds to `*mask` the permissions that others bring: REQ_CONFIG_BIT when
 * it has a view permission, REQ_CONFIG_CONTROL_BIT when it has a control
 * permission, and REQ_CONFIG_CONTROL_BIT when `allow` is not NULL (its text
 * is not read: NULL is allowed and means "no configure.allow").  Bits are
 * only ever added.  A NULL `mask` does nothing (errno EINVAL).
 */
void ddl_update_permbits(uint64_t *mask, const char *allow) ORVEX_NOEXCEPT;

/*
 * The login class named by the password entry of `user`, or NULL when the
 * user is unknown, the account has expired (pw_expire not 0 and not in the
 * future) or privileges cannot be raised for the lookup; "" for an entry
 * without a class.  The text lives in the password database's storage: do
 * not free it; the next password lookup of the process overwrites it.  A
 * process that cannot lower its privileges after the lookup stops
 * (__assert).  The hook "ddl_user_class" is asked first, even for a NULL
 * `user`; without its answer a NULL `user` gives NULL (errno EINVAL).
 */
const char *ddl_user_class(const char *user) ORVEX_NOEXCEPT;

/*
 * The permissions of `user` for the management client the process serves:
 * the local mask (of the user's class; REQ_NONE for an unknown or expired
 * account) OR the remote mask (the grant in the permission file of the
 * process ox_client_data.oc_pid, found by the hook "get_perm_file").  The
 * local mask is computed first; each emits its "UI_PERMS_DEBUG" event, and
 * an invalid name in the grant "UI_INVALID_REMOTE_PERMISSION".  A NULL
 * `user` has no local mask (REQ_NONE, unless the hook "ddl_local_perms"
 * answers for it); the remote mask, which belongs to the process, still
 * counts.
 */
uint64_t ddl_user_req(const char *user) ORVEX_NOEXCEPT;

/*
 * 1 when `user`, served by management process `pid`, holds every
 * permission named in `perm` (names separated by blanks), else 0.  Either
 * mask alone must hold them all, never the two together: first the
 * process's remote mask, then the local mask of the account that the
 * process's environment file names ("local-user"), or of `user` when it
 * names none.  A `perm` that names no known permission gives 0 without
 * reading anything, and so does a NULL `perm` (errno EINVAL).  A NULL `user`
 * has no local mask of its own: only the remote mask, or the account that
 * the environment file names, can hold the permissions then.
 */
int ddl_user_has_perm(const char *user, int32_t pid, const char *perm) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * String tree: a set of strings in unsigned byte order ("" first, a string
 * before its extensions), on the platform's PATRICIA tree
 * (<platform/patricia.h>, which declares struct patricia_root).  The root is
 * the caller's; each member is one heap block owned by the tree until it is
 * removed.  Members are at most 65,534 bytes long.  Not thread-safe: one
 * tree, one thread at a time, lookups included (a lookup or a walk may lay
 * the tree's branches out anew, so two finds at once are a data race).
 *
 *   struct patricia_root names;
 *   str_tree_init(&names);
 *   str_tree_add(&names, "eth0");
 *   char *next = str_tree_find_next(&names, "eth");   // "eth0"; free() it
 *   free(next);
 *   str_tree_delete_all(&names);                      // before the root goes
 * ---------------------------------------------------------------------- */

struct patricia_root;

/* Prepares `root` as an empty tree; 0 on success (the tree service's
 * result), -1 (errno EINVAL) for a NULL `root`.  Call it once before any
 * other str_tree_ function.
 *
 * Every str_tree_ function below fails for a NULL `root` or a NULL `str`
 * with errno EINVAL, giving the failure value it documents (0, NULL or
 * -1), the tree then unchanged. */
int str_tree_init(struct patricia_root *root) ORVEX_NOEXCEPT;

/* Adds a copy of `str`.  1 when `str` is a member afterwards (added now, or
 * there already: one node is kept); 0 when memory runs out or `str` is
 * longer than 65,534 bytes, the tree then unchanged. */
int str_tree_add(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;

/* 1 when `str` is a member, else 0 (and 0 for NULL). */
int str_tree_find(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;

/* A heap copy of the first member after `str` in the tree's order (`str`
 * need not be a member), or NULL past the last member, when the copy
 * cannot be made, or for a NULL `root` or `str` (errno EINVAL; to start
 * from the first member, pass "" and test "" itself with str_tree_find).
 * The caller frees the copy with free(). */
char *str_tree_find_next(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;

/* Removes `str` and frees its node: 1 when it was a member, 0 when not
 * (and for NULL). */
int str_tree_delete(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;

/* Removes and frees every member; 0, or -1 for a NULL `root` (errno
 * EINVAL).  The tree is then empty and may be used again or dropped. */
int str_tree_delete_all(struct patricia_root *root) ORVEX_NOEXCEPT;

/*
 * Writes a pointer to each member, in order, INTO the caller's `array` and
 * returns how many.  The array must have room for every member: the
 * function is told no size and writes no terminating element, so size it
 * by the caller's own count of successful str_tree_add calls (less the
 * deletes).  The pointers point into the tree's nodes: do not free them;
 * they stay valid while their strings stay members.  A NULL `array` is
 * allowed: the call then only counts the members (size the array with
 * it).  A NULL `root` gives -1 (errno EINVAL).
 */
int str_tree_add_array(struct patricia_root *root, const char **array) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Argument splitting
 * ---------------------------------------------------------------------- */

/*
 * Splits `str` in place at the characters of `delims`, as strtok() does
 * (runs of delimiters separate, no empty tokens) but with a scanning
 * position of its own, so a caller's strtok() scan is undisturbed.
 * Returns one heap vector: `reserved` leading slots (a negative count acts
 * as 0) holding `str` as placeholders for the caller to fill, then the
 * tokens, which point into `str`, then a null pointer.  `*count` (when
 * `count` is not null) receives `reserved` plus the number of tokens.
 * Returns NULL, with `*count` 0, for an empty `str`, when memory runs out,
 * and for a NULL `str` or `delims` (errno EINVAL; `str` then untouched).
 * `count` may be NULL.  The caller frees the vector with one free(); `str`
 * must outlive it.
 */
char **s2avb(char *str, const char *delims, int reserved, int *count) ORVEX_NOEXCEPT;

/* s2avb with no reserved slots; the same for NULL arguments. */
char **s2av(char *str, const char *delims, int *count) ORVEX_NOEXCEPT;

/* Removes, in place, one pair of double quotes that stand at both ends of
 * `str`; anything else is left as it is.  Returns `str`; NULL is allowed
 * and gives NULL. */
char *orvex_unquote_string(char *str) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Time macros
 * ---------------------------------------------------------------------- */

/*
 * Expands `tmpl` into the `size` bytes at `buf`: each brace-enclosed macro
 * name ("{hour_24}", "{day_full}", any case) becomes this system's
 * conversion ("%H"); everything else, percent signs and stray braces
 * included, is copied.  `buf` always holds what fits as a terminated text
 * (for a size of at least 1).  Returns -1 when the output was cut: it
 * filled the buffer to its last byte (always so for a size of 0); 0 when
 * it fits whole (with its terminator, short of the last byte).  On -1 the
 * caller may retry with a larger buffer.  `buf` may be NULL only with a
 * size of 0 (then -1, nothing written).  A NULL `tmpl`, or a NULL `buf`
 * with a size, gives -1 with errno EINVAL, `buf` (if any) holding "".
 */
int ui_expand_macro(const char *tmpl, char *buf, size_t size) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Privilege switching.  They change the whole process: call them from one
 * thread, never while another thread looks up passwords.  Users are looked
 * up in the target's password database.
 * ---------------------------------------------------------------------- */

/* Takes `user`'s effective group and user ids (and its groups when the
 * group changes), keeping root as the saved id so that
 * privileges_become_root can return.  1 on success; 0 otherwise, and for
 * an unknown user or a NULL `user` (errno EINVAL), which change nothing. */
int privileges_become_user(const char *user) ORVEX_NOEXCEPT;

/* Takes root's effective ids and groups again.  1 on success, else 0. */
int privileges_become_root(void) ORVEX_NOEXCEPT;

/* Becomes `user` for good: real, effective and saved group and user ids,
 * and its groups.  There is no way back.  1 on success; 0 otherwise, and
 * for an unknown user or a NULL `user` (errno EINVAL), which change
 * nothing. */
int privileges_become_realuser(const char *user) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Host address and commit revision
 * ---------------------------------------------------------------------- */

/* 1 for an IPv4 address text that inet_aton() accepts (in any of its
 * forms) and that is a host's: not multicast (224.0.0.0/4), not 0.0.0.0,
 * not 255.255.255.255; 0 otherwise, and for NULL (errno EINVAL). */
int valid_ipv4_hostaddr(const char *addr) ORVEX_NOEXCEPT;

/* The size of the buffer of vyk_get_commit_revision. */
#define VYK_COMMIT_REVISION_SIZE 128

/*
 * Reads the revision from the first line of the commit log
 * (/var/db/commits.log here), "## revision VALUE".  `revision` has room for
 * VYK_COMMIT_REVISION_SIZE bytes and holds "" on entry (the caller empties
 * it).  Returns 0 for a revision line, the value then in `revision`
 * without its trailing newline (a value ended by a blank or by the end of
 * the file keeps its last character; a longer one comes out as its first
 * 126 characters); 1 for NULL (errno EINVAL), a log that cannot be read,
 * or another first line, `revision` then untouched.
 */
int vyk_get_commit_revision(char *revision) ORVEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_UI_UTIL_H */
