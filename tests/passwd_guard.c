/*
 * passwd_guard.c - a call of evaluate_access_time with the entry of the
 * lookup this source file includes.  Built three ways by the tests: with
 * <platform/pwd.h> (the target's entry) it compiles; with the C library's
 * <pwd.h>, before or after the library's header, it must not.
 */
#if defined(ORVEX_GUARD_TARGET_ENTRY)
#include "platform/pwd.h"
#include "orvex-ui-util.h"
#elif defined(ORVEX_GUARD_LIBC_FIRST)
#include <pwd.h>
#include "orvex-ui-util.h"
#else
#include "orvex-ui-util.h"
#include <pwd.h>
#endif

int refused_now(const char *user);

int refused_now(const char *user)
{
    return evaluate_access_time(getpwnam(user));
}
