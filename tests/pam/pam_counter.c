/*
 * pam_counter.c - a stand-in for the password check of the tests' stacks:
 * asks for the password as pam_unix does, writes the line "tested" to
 * standard error each time it tests one (one write, which needs no new
 * descriptor and no room in a file, so no limit the caller set can hide a
 * test), and succeeds only for the tests' password.  wait_ms=N holds each test for N milliseconds, so
 * that logins started at once are all inside their tests together.
 * user=NAME makes the handle's user NAME before the test, as a module that
 * maps login names to accounts does.
 */
#define _GNU_SOURCE
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define COUNTER_ENTRY __attribute__((visibility("default")))

COUNTER_ENTRY int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const char *password = NULL;
    long wait_ms = 0;
    (void)flags;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "wait_ms=", 8) == 0)
            wait_ms = strtol(argv[i] + 8, NULL, 10);
        else if (strncmp(argv[i], "user=", 5) == 0 && pam_set_item(pamh, PAM_USER, argv[i] + 5) != PAM_SUCCESS)
            return PAM_AUTH_ERR;
    }
    if (pam_get_authtok(pamh, PAM_AUTHTOK, &password, NULL) != PAM_SUCCESS || !password)
        return PAM_AUTH_ERR;
    if (write(2, "tested\n", 7) != 7)
        return PAM_AUTH_ERR;
    if (wait_ms > 0) {
        struct timespec ts = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    return strcmp(password, "right-password") == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
}

COUNTER_ENTRY int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}
