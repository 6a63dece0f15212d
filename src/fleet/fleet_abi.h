/* fleet_abi.h - the interface of pam_orvex_fleet.so, the fleet's client: the
 * lock-out state that every host of a fleet shares, kept in an etcd
 * cluster.  The PAM module and the tool load the object with dlopen() only
 * when fleet options are configured (fleet_loader.h), and reach it through
 * the one table that orvex_fleet_table() returns, so that neither links
 * libcurl, nor pays for loading it, without a fleet.
 *
 * The keys under PREFIX (the fleet_prefix option):
 *   PREFIX/attempts/USER/ID   one per counted attempt; its lease is
 *                             fail_interval, so the attempts of the interval
 *                             are the keys there are
 *   PREFIX/lock/USER          the fleet's lock; its lease is unlock_time (no
 *                             lease for a lock without end)
 *   PREFIX/copy/USER/HOST     the local lock that HOST recorded as a copy of
 *                             the fleet's ("LOCK_TIME UNLOCK_TIME" of its
 *                             record), so that an unlock in the fleet takes
 *                             the copy with it and never a lock an operator
 *                             made on that host
 * An attempt's ID is made once by the caller and reused on every retry, so
 * that a request sent twice still counts once.
 *
 * Every call is bounded by the client's deadline (orvex_fleet_arm): any
 * error, refusal or time-out is ORVEX_FLEET_CANNOT_TELL with the endpoint
 * and the reason in the answer.  Nothing is thrown; no call blocks past the
 * deadline.  Plain C, so that the module's side needs no C++ ABI of the
 * object. */
#ifndef ORVEX_FLEET_ABI_H
#define ORVEX_FLEET_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_FLEET_ABI_VERSION 1
#define ORVEX_FLEET_OPS_SYMBOL "orvex_fleet_table"

/* The fleet's configuration, as the options give it.  The strings are the
 * caller's and are copied by open. */
struct orvex_fleet_conf {
    const char *endpoints; /* comma-separated URLs: https://HOST:PORT */
    const char *ca_file;   /* the CA that signed the members' certificates */
    const char *cert_file; /* this host's client certificate and key */
    const char *key_file;
    const char *prefix;    /* the keys' prefix, without a trailing '/' */
    const char *host;      /* this host's name in the copy keys */
};

enum orvex_fleet_state { ORVEX_FLEET_CANNOT_TELL = 0, ORVEX_FLEET_OK = 1 };

/* What a call found out.  Only `state`, `endpoint` and `why` are set when
 * the fleet cannot tell. */
struct orvex_fleet_answer {
    int state;             /* enum orvex_fleet_state */
    long long count;       /* the user's attempts of the interval in the fleet */
    int locked;            /* a fleet lock of the user is in force */
    int copy_matches;      /* copy_state: this host's copy key holds the value asked about */
    char endpoint[128];    /* the endpoint last asked */
    char why[256];         /* cannot tell: why */
};

/* One user's state in a listing (valid during the call only). */
/* lock_until: the fleet lock's end as the locking host saw it (seconds
 * since the epoch), -1 without end, 0 when not locked. */
typedef void (*orvex_fleet_visit)(const char *user, long long attempts, long long lock_until, void *arg);

struct orvex_fleet_client;

struct orvex_fleet_ops {
    int abi; /* ORVEX_FLEET_ABI_VERSION */
    /* The process's client for `conf` (the same one again while the
     * configuration and the process are the same: it outlives the module
     * that asked, and keeps its connection), or NULL with the reason in
     * `why`.  Calls of one client must not overlap. */
    struct orvex_fleet_client *(*open)(const struct orvex_fleet_conf *conf, char *why, size_t why_size);
    /* Leaves the process's client open for later calls. */
    void (*close)(struct orvex_fleet_client *client);
    /* Every later call must end within `milliseconds` from now. */
    void (*arm)(struct orvex_fleet_client *client, long milliseconds);
    /* Counts one attempt of `user` (its key `attempt_id`, leased for
     * `fail_interval` seconds) and reads the user's lock, in one
     * transaction: `count` includes this attempt. */
    int (*count)(struct orvex_fleet_client *client, const char *user, const char *attempt_id, long long fail_interval,
                 struct orvex_fleet_answer *answer);
    /* The user's count and lock, read together. */
    int (*read)(struct orvex_fleet_client *client, const char *user, struct orvex_fleet_answer *answer);
    /* Locks `user` for `seconds` (0: without end) unless a fleet lock is in
     * force; `locked` is 1 after it either way. */
    int (*lock)(struct orvex_fleet_client *client, const char *user, long long seconds,
                struct orvex_fleet_answer *answer);
    /* A good login: forgets the user's attempts unless a fleet lock is in
     * force (then `locked` is 1 and nothing is forgotten), in one
     * transaction. */
    int (*forget)(struct orvex_fleet_client *client, const char *user, struct orvex_fleet_answer *answer);
    /* Removes the user's fleet lock and attempts (an operator's unlock or
     * reset). */
    int (*unlock)(struct orvex_fleet_client *client, const char *user, struct orvex_fleet_answer *answer);
    /* Records that this host's local lock `value` is a copy of the fleet's,
     * kept `seconds` (0: without end; the copy key outlives the fleet's lock, so that the
     * copy can be told for what it is once the fleet's lock has gone). */
    int (*mark_copy)(struct orvex_fleet_client *client, const char *user, const char *value, long long seconds,
                     struct orvex_fleet_answer *answer);
    /* Whether this host's copy key of `user` holds `value` (copy_matches)
     * and whether the fleet's lock is in force (locked), read together. */
    int (*copy_state)(struct orvex_fleet_client *client, const char *user, const char *value,
                      struct orvex_fleet_answer *answer);
    /* Removes this host's copy key of `user`. */
    int (*drop_copy)(struct orvex_fleet_client *client, const char *user, struct orvex_fleet_answer *answer);
    /* Every user with attempts or a lock in the fleet, in key order. */
    int (*list)(struct orvex_fleet_client *client, orvex_fleet_visit visit, void *arg,
                struct orvex_fleet_answer *answer);
};

/* The object's one exported symbol. */
const struct orvex_fleet_ops *orvex_fleet_table(void);

#ifdef __cplusplus
}
#endif

#endif
