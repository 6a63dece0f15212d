/*
 * login_cap.h - the target's login-class database and login-times syntax.
 *
 * Classes are read from /etc/login.conf, a capability-database text file.
 * Each record is one logical line of ':'-separated fields; the first field
 * holds the record's names separated by '|':
 *
 *   default:\
 *           :perm=view:\
 *           :days.allow=Wk:
 *   staff|Staff members:\
 *           :perm=view control:\
 *           :tc=default:
 *
 *  - a line ending in '\' goes on in the next line, whose leading blanks
 *    and tabs are dropped; a line whose first character is '#' is a comment;
 *  - "name=value" is a text, with the escapes \E (escape), \n, \r, \t, \b,
 *    \f, \c (a colon, which cannot stand in a field as itself), each also
 *    in the other case, \ and up to three octal digits, \\, \^, and ^X for
 *    the control character X;
 *  - "name#number" is a number (decimal, 0x hexadecimal, 0 octal), a bare
 *    "name" a boolean, and "name@" cancels every later definition of name;
 *  - "tc=other" inherits the fields of the record "other" at that place.
 *    The first definition of a name wins, so definitions before the tc=
 *    override the inherited ones.  A tc= loop, a tc= naming a record that
 *    does not exist, or an inheritance deeper than 32 levels is an error.
 *
 * Only the text file is read; a compiled login.conf.db is never consulted.
 * The file is read afresh by every login_getclass() call, and opening a
 * class costs time and memory in proportion to the file's size, whatever
 * its records hold or take in.
 */
#ifndef PLATFORM_LOGIN_CAP_H
#define PLATFORM_LOGIN_CAP_H

#ifdef __cplusplus
extern "C" {
#endif

struct passwd;

/* A login class, opened by login_getclass() and closed by login_close(). */
typedef struct login_cap {
    char *lc_class; /* the name of the record found: the class asked for, or
                       "default" when that class was empty or unknown */
    char *lc_cap;   /* the record's fields after inheritance, ':'-separated,
                       escapes still encoded; a record taken in more than
                       once gives its fields once, where it is first taken
                       in (a later copy could define nothing: the first
                       definition wins) */
    char *lc_style; /* not used here; always null */
} login_cap_t;

/*
 * Opens the class `name`.  A null, empty or unknown name opens the record
 * "default" instead.  Returns null with errno set when neither exists
 * (ENOENT), when /etc/login.conf cannot be read, when the record's
 * inheritance is broken (ELOOP for a loop or too deep a chain, ENOENT for a
 * missing record), when the record comes to more than 10,000 fields with
 * what it inherits or takes in tc= records more than 10,000 times (E2BIG),
 * or when memory runs out.
 */
login_cap_t *login_getclass(const char *name);
/*
 * Opens the class of a password entry (its pw_class); null entry: "default".
 * For an entry of uid 0 whose class is empty or unknown, the record "root"
 * is tried before "default".
 */
login_cap_t *login_getpwclass(const struct passwd *pwd);
/* Closes a class; null does nothing. */
void login_close(login_cap_t *lc);

/*
 * The text capability `cap` of the class, decoded.  When the class has no
 * such text (or cancels it with "cap@"), the result is `def`; when the
 * arguments are unusable or memory runs out, `error`.  A decoded text
 * belongs to the class: it stays valid until login_close(), and the caller
 * never frees it.
 */
const char *login_getcapstr(login_cap_t *lc, const char *cap, const char *def, const char *error);
/* The number capability `cap` ("cap#n"): `def` when absent, `error` when malformed. */
long long login_getcapnum(login_cap_t *lc, const char *cap, long long def, long long error);
/* The boolean capability `cap`: 1 when present, 0 when cancelled, `def` when absent. */
int login_getcapbool(login_cap_t *lc, const char *cap, int def);

/*
 * Login times, as FreeBSD's login_times(3) reads them: weekday codes, then
 * an optional range "hhmm-hhmm".
 *
 * A null or empty text, "Never" or "None" (exactly so) gives the all-zero
 * result.  Any other text is read lower-cased, at most its first 63
 * characters.  While a letter follows, a code is matched and added to the
 * set: su mo tu we th fr sa, wk (Monday to Friday), wd (Saturday and
 * Sunday), any and all (every day).  The first letters that are no code end
 * the weekday part, and nothing after them changes the set: "Monday" and
 * "MoXx" are Monday, "Tu,Th" is Tuesday alone (write "TuTh"), "Mo-Fr" is
 * Monday.  Digits right after the codes are the start, read as hhmm with no
 * check of its range (hours times 60 plus minutes, in 16-bit arithmetic), 0
 * without them; a '-' and digits after it the end, 1440 without a '-', 0
 * for a '-' with no digits.  lt_dow holds bit n for weekday n (Sunday 0,
 * as tm_wday), lt_start and lt_end the range in minutes of the day.
 *
 * One deliberate difference from FreeBSD: a text in which no code is found
 * at all ("Xx", "Al", " Mo" with its leading blank, "never" in lower case,
 * "0800-1700") gives the all-zero result, whose empty set admits no day.
 * FreeBSD takes every day for it; here a misspelt class must never widen
 * who may log in.
 */
#define LTM_NONE 0x00
#define LTM_SUN  0x01
#define LTM_MON  0x02
#define LTM_TUE  0x04
#define LTM_WED  0x08
#define LTM_THU  0x10
#define LTM_FRI  0x20
#define LTM_SAT  0x40
#define LTM_WK   0x3E /* Monday to Friday */
#define LTM_WD   0x41 /* Saturday and Sunday */
#define LTM_ANY  0x7F

typedef struct login_time {
    unsigned short lt_start; /* minutes of the day */
    unsigned short lt_end;   /* minutes of the day */
    unsigned char  lt_dow;   /* weekday set */
} login_time_t;

login_time_t parse_lt(const char *text);

#ifdef __cplusplus
}
#endif

#endif
