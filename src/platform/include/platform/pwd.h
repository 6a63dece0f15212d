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
 * The accounts are the system's own database's (NSS: /etc/passwd, LDAP...).
 * /etc/master.passwd, where it exists, is the map of login classes: in the
 * target's ten-field format
 *   name:password:uid:gid:class:change:expire:gecos:home:shell
 * it gives the class, the password change time and the expiry of each
 * account it lists; an account it does not list has an empty class (the
 * class "default") and no expiry, and is found as any other.  An account
 * that it lists and the system's database lacks is taken from it whole, as
 * on the target.  When the file exists but cannot be read (a directory, no
 * permission), or the system's database fails, getpwnam() returns null
 * with errno set, so that "cannot tell" is never "no such user"; for a user
 * that neither knows, it returns null and leaves errno as it was.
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
