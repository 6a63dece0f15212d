/* log_sink.c - the system log of a client test's sandbox:
 *   orvex-log-sink SOCKET FILE
 * binds a datagram socket at SOCKET (the sandbox's /dev/log), open to
 * every process, and appends each message it receives to FILE as one line
 * (a newline inside a message is written as "\n"), until it is killed. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: orvex-log-sink SOCKET FILE\n");
        return 2;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof addr.sun_path) {
        fprintf(stderr, "orvex-log-sink: %s: path too long\n", argv[1]);
        return 2;
    }
    strcpy(addr.sun_path, argv[1]);
    FILE *out = fopen(argv[2], "a");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0 || chmod(argv[1], 0666) < 0) {
        perror(argv[1]);
        return 1;
    }
    char message[8192];
    for (;;) {
        const ssize_t n = recv(fd, message, sizeof message, 0);
        if (n < 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (message[i] == '\n')
                fputs("\\n", out);
            else if (message[i] != '\0')
                fputc(message[i], out);
        }
        fputc('\n', out);
        fflush(out);
    }
}
