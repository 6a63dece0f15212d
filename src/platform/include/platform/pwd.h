/*
 * pwd.h - the target's password database: entries with login class and
 * account expiry.
 *
 * The entry has the target's fields.  The library's sources include this
 * header in place of the C library's <pwd.h> and call getpwnam() and
 * endpwent() by their usual names; on this platform those declarations
 * carry assembler names (bsd_getpwnam, bsd_endpwent), so that they bind to
 * this layer and never to the C library's functions of the same name, whose
 * struct passwd has another layout.  A source file includes either this
 * header or the C library's <pwd.h>, never both.
 *
 * The lookup reads /etc/master.passwd in the target's ten-field format
 *   name:password:uid:gid:class:change:expire:gecos:home:shell
 * where that file exists (no entry there means no entry), and otherwise asks
 * the system's own database (NSS) and gives an empty class and no expiry.
 * The entry lives in storage of this layer that the next lookup overwrites.
 */
#ifndef PLATFORM_PWD_H
#define PLATFORM_PWD_H

#ifdef _PWD_H
#error "platform/pwd.h and the C library's <pwd.h> cannot be used in one source file"
#endif
#define _PWD_H 1 /* keeps the C library's <pwd.h> out of this source file */

#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct passwd {
    char  *pw_name;   /* user name */
    char  *pw_passwd; /* encrypted password */
    uid_t  pw_uid;    /* user id */
    gid_t  pw_gid;    /* group id */
    time_t pw_change; /* password change time */
    char  *pw_class;  /* login class */
    char  *pw_gecos;  /* full name */
    char  *pw_dir;    /* home directory */
    char  *pw_shell;  /* login shell */
    time_t pw_expire; /* account expiry time, 0 for never */
};

struct passwd *getpwnam(const char *name) __asm__("bsd_getpwnam");
void endpwent(void) __asm__("bsd_endpwent");

#ifdef __cplusplus
}
#endif

#endif
