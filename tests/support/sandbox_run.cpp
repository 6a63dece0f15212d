// sandbox_run.cpp - runs a program inside the tests' sandbox, for tests
// that are scripts rather than Google Test programs:
//   orvex-sandbox-run PROGRAM [ARGS...]
// Exit status 77 (a skip for CTest) where no sandbox can be made, unless
// CI is set; otherwise the program's own.  The system log's socket is
// hidden inside the sandbox, so nothing the program logs reaches the
// machine's log.
#include "sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvex-sandbox-run PROGRAM [ARGS...]\n");
        return 2;
    }
    if (std::string why = orvex::sandbox::enter(); !why.empty()) {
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
