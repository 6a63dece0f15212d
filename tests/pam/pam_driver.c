/*
 * pam_driver.c - a login program of the tests: drives a PAM service through
 * libpam with a conversation of its own.
 *
 *   pam-driver [options] SERVICE USER
 *     --password TEXT    the answer to every prompt that hides its input
 *     --authenticate N   N calls of pam_authenticate on one handle
 *     --account          one call of pam_acct_mgmt after them
 *     --silent           the calls carry PAM_SILENT
 *     --processes P      P processes, each with its handle started, make
 *                        their first call at one moment
 *     --rhost TEXT       the handle's remote host (PAM_RHOST)
 *     --tty TEXT         the handle's terminal (PAM_TTY)
 *     --set-user-id UID GID  run as a set-user-id root program that the
 *                        user UID (group GID) started: real uid UID,
 *                        effective and saved uid 0, every group id GID
 *                        (taken after the start, so that the preloaded
 *                        libraries of the tests stay loaded; needs root)
 *
 * Each call prints "authenticate CODE" or "account CODE" (PAM's numeric
 * result); each message of a module prints as "error: TEXT" or "info: TEXT".
 * The exit status is 0 when every last call of every process succeeded.
 *
 * The program defines time(): with ORVEX_CLOCK set (seconds since the
 * epoch) every module and library in the process reads that fixed clock.
 * The failure delay that the modules ask for is not waited for, so that a
 * failed login costs only its own work; each failed call prints it as
 * "delay MICROSECONDS" (0 when no module asked for one).
 */
#define _GNU_SOURCE
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char *password = "";

time_t time(time_t *out)
{
    const char *fixed = getenv("ORVEX_CLOCK");
    struct timespec ts;
    time_t now;
    if (fixed) {
        now = (time_t)strtoll(fixed, NULL, 10);
    } else {
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out)
        *out = now;
    return now;
}

static int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    struct pam_response *r = calloc((size_t)n, sizeof *r);
    (void)data;
    if (!r)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        switch (msg[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            r[i].resp = strdup(password);
            break;
        case PAM_PROMPT_ECHO_ON:
            r[i].resp = strdup("");
            break;
        case PAM_ERROR_MSG:
            printf("error: %s\n", msg[i]->msg);
            break;
        default:
            printf("info: %s\n", msg[i]->msg);
            break;
        }
    }
    fflush(stdout);
    *resp = r;
    return PAM_SUCCESS;
}

static void no_delay(int status, unsigned delay, void *data)
{
    (void)data;
    if (status != PAM_SUCCESS)
        printf("delay %u\n", delay);
}

struct run {
    const char *service, *user;
    int authentications, account, flags;
    const char *rhost, *tty;
};

/* Makes the calls of one process on a handle started before `start_fd`
 * (when not -1) is closed by the parent; 0 when the last call succeeded. */
static int run_calls(const struct run *run, int start_fd)
{
    struct pam_conv conv = {converse, NULL};
    pam_handle_t *pamh = NULL;
    int rc = pam_start(run->service, run->user, &conv, &pamh);
    if (rc != PAM_SUCCESS) {
        printf("start %d\n", rc);
        return 1;
    }
    pam_set_item(pamh, PAM_FAIL_DELAY, (const void *)no_delay);
    if (run->rhost)
        pam_set_item(pamh, PAM_RHOST, run->rhost);
    if (run->tty)
        pam_set_item(pamh, PAM_TTY, run->tty);
    if (start_fd >= 0) {
        char c;
        while (read(start_fd, &c, 1) > 0) {
        }
        close(start_fd);
    }
    for (int i = 0; i < run->authentications; ++i) {
        rc = pam_authenticate(pamh, run->flags);
        printf("authenticate %d\n", rc);
    }
    if (run->account) {
        rc = pam_acct_mgmt(pamh, run->flags);
        printf("account %d\n", rc);
    }
    fflush(stdout);
    pam_end(pamh, rc);
    return rc == PAM_SUCCESS ? 0 : 1;
}

/* `processes` children start their handles, then all make their first
 * call once the parent closes the pipe. */
static int run_processes(const struct run *run, int processes)
{
    int start[2], failed = 0;
    if (pipe(start) != 0)
        return 2;
    fflush(stdout);
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid < 0)
            return 2;
        if (pid == 0) {
            /* One write per line, so that the children's lines never mix. */
            setvbuf(stdout, NULL, _IOLBF, 0);
            close(start[1]);
            _exit(run_calls(run, start[0]));
        }
    }
    close(start[0]);
    close(start[1]);
    for (int p = 0; p < processes; ++p) {
        int status;
        if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}

int main(int argc, char **argv)
{
    struct run run = {NULL, NULL, 0, 0, 0, NULL, NULL};
    int processes = 0, i;
    for (i = 1; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--password") == 0 && i + 1 < argc)
            password = argv[++i];
        else if (strcmp(argv[i], "--authenticate") == 0 && i + 1 < argc)
            run.authentications = atoi(argv[++i]);
        else if (strcmp(argv[i], "--processes") == 0 && i + 1 < argc)
            processes = atoi(argv[++i]);
        else if (strcmp(argv[i], "--account") == 0)
            run.account = 1;
        else if (strcmp(argv[i], "--silent") == 0)
            run.flags = PAM_SILENT;
        else if (strcmp(argv[i], "--rhost") == 0 && i + 1 < argc)
            run.rhost = argv[++i];
        else if (strcmp(argv[i], "--tty") == 0 && i + 1 < argc)
            run.tty = argv[++i];
        else if (strcmp(argv[i], "--set-user-id") == 0 && i + 2 < argc) {
            const uid_t uid = (uid_t)strtoul(argv[i + 1], NULL, 10);
            const gid_t gid = (gid_t)strtoul(argv[i + 2], NULL, 10);
            i += 2;
            if (setgroups(0, NULL) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, 0, 0) != 0) {
                perror("pam-driver: --set-user-id");
                return 2;
            }
        } else
            break;
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: pam-driver [--password TEXT] [--authenticate N] [--account] [--silent] "
                        "[--processes P] [--rhost TEXT] [--tty TEXT] [--set-user-id UID GID] SERVICE USER\n");
        return 2;
    }
    run.service = argv[i];
    run.user = argv[i + 1];
    return processes > 0 ? run_processes(&run, processes) : run_calls(&run, -1);
}
