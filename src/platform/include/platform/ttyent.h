/*
 * ttyent.h - the target's terminal database: /etc/ttys, as the target's
 * getttynam() reads it.
 *
 * Each line names a terminal and gives, separated by blanks or tabs, the
 * command that serves it, its terminal type, and then its flags:
 *
 *   ttyv0   "/usr/libexec/getty Pc"   xterm   onifexists secure
 *
 * A field that holds blanks is written in double quotes.  A '#' outside
 * quotes starts a comment, which runs to the end of the line; empty lines
 * and comment lines name no terminal.  The flags are "on", "off",
 * "onifexists", "onifconsole", "secure", "dialup", "network",
 * "window=command" and "group=name"; the first word that is none of them
 * ends the flags, and no flag after it is seen (so such a terminal counts
 * as not secure, the refusing answer).
 *
 * The library's sources include this header in place of the C library's
 * <ttyent.h> and call getttynam() by its usual name; on this platform that
 * declaration carries the assembler name bsd_getttynam, so that it binds to
 * this layer and never to the C library's reader, which knows fewer flags.
 * A source file includes either this header or <ttyent.h>, never both.
 */
#ifndef PLATFORM_TTYENT_H
#define PLATFORM_TTYENT_H

#ifdef _TTYENT_H
#error "platform/ttyent.h and the C library's <ttyent.h> cannot be used in one source file"
#endif
#define _TTYENT_H 1 /* keeps the C library's <ttyent.h> out of this source file */

#ifdef __cplusplus
extern "C" {
#endif

#define TTY_ON        0x01 /* on, or onifexists/onifconsole */
#define TTY_SECURE    0x02 /* root may log in on it */
#define TTY_DIALUP    0x04
#define TTY_NETWORK   0x08
#define TTY_IFEXISTS  0x10
#define TTY_IFCONSOLE 0x20

struct ttyent {
    char *ty_name;    /* terminal name, as under /dev */
    char *ty_getty;   /* the command that serves it */
    char *ty_type;    /* terminal type */
    int   ty_status;  /* TTY_* flags */
    char *ty_window;  /* window= command, or null */
    char *ty_comment; /* the comment after '#', or null */
    char *ty_group;   /* group= name, or null */
};

/*
 * The first line of /etc/ttys that names `name`, or null when none does or
 * the file cannot be read.  The entry lives in storage of this layer that
 * the calling thread's next lookup overwrites.
 */
struct ttyent *getttynam(const char *name) __asm__("bsd_getttynam");

#ifdef __cplusplus
}
#endif

#endif
