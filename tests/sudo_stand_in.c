/*
 * sudo_stand_in.c - the part of sudo that the tool's audit line looks at,
 * for its tests: installed set-user-id root under the name sudo and run by
 * another user, it sets SUDO_UID to that user, then the NAME=VALUE
 * settings it is given (a forged SUDO_UID among them), becomes root
 * wholly, and runs PROGRAM as its child, as sudo does, exiting with its
 * status.
 *
 *   sudo [NAME=VALUE...] -- PROGRAM [ARGS...]
 *
 * The settings come as arguments because the dynamic loader drops
 * variables such as LD_PRELOAD from the environment of a set-user-id
 * program.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char uid[32];
    snprintf(uid, sizeof uid, "%u", (unsigned)getuid());
    setenv("SUDO_UID", uid, 1);
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (putenv(argv[i]) != 0)
            return 125;
    if (i + 1 >= argc || setgid(0) != 0 || setuid(0) != 0)
        return 125;
    pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        execv(argv[i + 1], argv + i + 1);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 126;
    return WEXITSTATUS(status);
}
