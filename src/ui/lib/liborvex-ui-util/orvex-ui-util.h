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
 * ---------------------------------------------------------------------- */

#define LOGIN_LOCK_USER_SIZE    65   /* ll_user, terminator included */
#define LOGIN_LOCK_HEXUSER_SIZE 636  /* longest encoded name + NUL */
#define LOGIN_LOCK_USER_MAX     257  /* longest decoded name + NUL */

typedef struct login_lock_record {
    char    ll_user[LOGIN_LOCK_USER_SIZE]; /* name, cut to 64 bytes */
    int32_t ll_lock_time;                  /* seconds since the epoch */
    int32_t ll_unlock_time;                /* in force while now <= this */
} login_lock_record;

typedef void (*login_lock_walk_cb)(login_lock_record *record, void *arg);

/* A null user name reads and writes nothing: the functions below that
 * take one then fail (-1, errno EINVAL where they change the store), answer
 * "not locked" or write the empty text. */

/* Writes the store key of `user` into `dst` (LOGIN_LOCK_HEXUSER_SIZE bytes). */
void login_lock_get_hexuser(char *dst, const char *user) ORVEX_NOEXCEPT;
/* Writes the name that `hexuser` encodes into `dst` (LOGIN_LOCK_USER_MAX bytes). */
void login_lock_get_user(char *dst, const char *hexuser) ORVEX_NOEXCEPT;

/* 0: `user` is locked out and `record` holds the lock; -1: not locked out. */
int login_lock_find(const char *user, login_lock_record *record) ORVEX_NOEXCEPT;
/* 1 if the record's lock has expired, else 0. */
int login_lock_is_expired(const login_lock_record *record) ORVEX_NOEXCEPT;
/* 1 if the user's last complete lock line has expired, else 0. */
int login_lock_is_expired_by_user(const char *user) ORVEX_NOEXCEPT;
/* Calls `cb` for each lock in force; returns how many were reported. */
int login_lock_walk(login_lock_walk_cb cb, void *arg) ORVEX_NOEXCEPT;
/* The number of locks in force. */
int login_lock_count(void) ORVEX_NOEXCEPT;
/* 1 if standard input is a terminal marked secure, else 0. */
int login_lock_is_secure_tty(void) ORVEX_NOEXCEPT;

/* Locks `user` out for `minutes`; 0 when locked (now or before), -1 on failure. */
int login_lock_add(int32_t minutes, const char *user) ORVEX_NOEXCEPT;

/* Unlocks one account and forgets its failed logins: 0, 1 (was not locked) or -1. */
int login_lock_clear(const char *user) ORVEX_NOEXCEPT;
/* Forgets a user's failed logins: 0, 1 (no counter file) or -1. */
int login_lock_attempts_clear(const char *user) ORVEX_NOEXCEPT;
/* Unlocks every account: 0, 1 (nothing was locked) or -1. */
int login_lock_clear_all(void) ORVEX_NOEXCEPT;

/* Counts one more failed login; the new count, or -1 on failure. */
int login_lock_attempts_update(const char *user) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Login classes and access time
 * ---------------------------------------------------------------------- */

struct login_cap;
struct passwd;

/* The login class of `user`'s password entry, or NULL; close with login_cap_close. */
struct login_cap *login_cap_open(const char *user) ORVEX_NOEXCEPT;
void login_cap_close(struct login_cap *lc) ORVEX_NOEXCEPT;
/* 1 when the present moment lies outside the user's login window (or is undecidable), 0 when allowed. */
int evaluate_access_time(struct passwd *pwd) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Permission bits
 * ---------------------------------------------------------------------- */

uint64_t ddl_class_req(const char *login_class) ORVEX_NOEXCEPT;
void ddl_update_permbits(uint64_t *mask, const char *allow) ORVEX_NOEXCEPT;
const char *ddl_user_class(const char *user) ORVEX_NOEXCEPT;
uint64_t ddl_user_req(const char *user) ORVEX_NOEXCEPT;
int ddl_user_has_perm(const char *user, int32_t pid, const char *perm) ORVEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * General utilities
 * ---------------------------------------------------------------------- */

struct patricia_root;

int str_tree_init(struct patricia_root *root) ORVEX_NOEXCEPT;
int str_tree_add(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;
int str_tree_find(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;
char *str_tree_find_next(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;
int str_tree_delete(struct patricia_root *root, const char *str) ORVEX_NOEXCEPT;
int str_tree_delete_all(struct patricia_root *root) ORVEX_NOEXCEPT;
int str_tree_add_array(struct patricia_root *root, const char **array) ORVEX_NOEXCEPT;

char **s2av(char *str, const char *delims, int *count) ORVEX_NOEXCEPT;
char **s2avb(char *str, const char *delims, int reserved, int *count) ORVEX_NOEXCEPT;
char *orvex_unquote_string(char *str) ORVEX_NOEXCEPT;

int ui_expand_macro(const char *tmpl, char *buf, size_t size) ORVEX_NOEXCEPT;

int privileges_become_user(const char *user) ORVEX_NOEXCEPT;
int privileges_become_root(void) ORVEX_NOEXCEPT;
int privileges_become_realuser(const char *user) ORVEX_NOEXCEPT;

int valid_ipv4_hostaddr(const char *addr) ORVEX_NOEXCEPT;
int vyk_get_commit_revision(char *revision) ORVEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_UI_UTIL_H */
