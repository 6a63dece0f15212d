/* pam_once.c - the fresh process of the whole-process PAM benchmarks, as
 * small as a login program: linked to libpam and the C library only.
 *   pam-once SERVICE USER   starts a handle of SERVICE for USER (reading the
 *                           service file and loading its modules), fails
 *                           one pam_authenticate, ends the handle; exits 0
 *                           when the login failed, 1 otherwise.
 *   pam-once --load MODULE  dlopen()s MODULE as libpam does (RTLD_NOW) and
 *                           prints the nanoseconds it took; exits 1 when it
 *                           cannot be loaded.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    (void)msg;
    (void)data;
    *resp = calloc((size_t)n, sizeof(struct pam_response));
    return *resp ? PAM_SUCCESS : PAM_BUF_ERR;
}

/* The benchmarks in the program that runs this one take over the delay
 * after a failure, as a login program may. */
static void no_delay(int status, unsigned delay, void *data)
{
    (void)status;
    (void)delay;
    (void)data;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--load") == 0) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        void *h = dlopen(argv[2], RTLD_NOW);
        clock_gettime(CLOCK_MONOTONIC, &b);
        if (!h) {
            fprintf(stderr, "pam-once: %s\n", dlerror());
            return 1;
        }
        printf("%lld\n", (long long)(b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec));
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: pam-once SERVICE USER | pam-once --load MODULE\n");
        return 2;
    }
    const struct pam_conv conv = {converse, NULL};
    pam_handle_t *pamh = NULL;
    if (pam_start(argv[1], argv[2], &conv, &pamh) != PAM_SUCCESS)
        return 1;
    pam_set_item(pamh, PAM_FAIL_DELAY, (const void *)&no_delay);
    const int rc = pam_authenticate(pamh, PAM_SILENT);
    pam_end(pamh, rc);
    return rc == PAM_SUCCESS ? 1 : 0;
}
