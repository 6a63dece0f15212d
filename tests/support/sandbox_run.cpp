// sandbox_run.cpp - runs a program inside the tests' sandbox, for tests
// that are scripts rather than Google Test programs:
//   orvex-sandbox-run [--net] PROGRAM [ARGS...]
// Exit status 77 (a skip for CTest) where no sandbox can be made, unless
// CI is set; otherwise the program's own.  The system log's socket is
// hidden inside the sandbox, so nothing the program logs reaches the
// machine's log.  With --net the program also gets a network namespace of
// its own, whose only interface is the loopback, up: a server it starts
// on 127.0.0.1 is reached by nobody else, and it reaches no other address.
#include "sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A network namespace of its own, with its loopback up.
std::string enter_network()
{
    if (::unshare(CLONE_NEWNET) < 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        why = std::string("no loopback: ") + std::strerror(errno);
    } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) < 0)
            why = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

} // namespace

int main(int argc, char **argv)
{
    bool net = argc > 1 && std::strcmp(argv[1], "--net") == 0;
    if (net) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvex-sandbox-run [--net] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string why = orvex::sandbox::enter();
    if (why.empty() && net)
        why = enter_network();
    if (!why.empty()) {
        std::fprintf(stderr, "orvex-sandbox-run: cannot make the sandbox: %s\n", why.c_str());
        return std::getenv("CI") ? 1 : 77;
    }
    struct stat st;
    if (::lstat("/dev/log", &st) == 0 && ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("orvex-sandbox-run: cannot hide /dev/log");
        return 1;
    }
    ::execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 126;
}
