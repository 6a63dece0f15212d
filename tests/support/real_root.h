// real_root.h - whether the test program runs as root of the machine, not
// of a user namespace: only that root can give files to other users and
// take on their ids.
#ifndef ORVEX_TEST_REAL_ROOT_H
#define ORVEX_TEST_REAL_ROOT_H

#include <fstream>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

// Empty when the program is that root, otherwise why not, beginning with
// `what` ("privilege switching needs root").
inline std::string why_not_real_root(const std::string &what)
{
    if (geteuid() != 0)
        return what + " (running as uid " + std::to_string(geteuid()) + ")";
    std::ifstream map("/proc/self/uid_map");
    long inside = -1, outside = -1, count = -1;
    map >> inside >> outside >> count;
    if (inside != 0 || outside != 0 || count != 4294967295L)
        return what + " outside a user namespace";
    return "";
}

// Empty when the user `uid` (group `gid`) can read `path`, otherwise why
// not: a checkout in a folder that only its owner may search (mktemp -d)
// keeps every other user away from the programs built in it.
inline std::string why_not_reachable(uid_t uid, gid_t gid, const std::string &path)
{
    const pid_t child = fork();
    if (child < 0)
        return "cannot fork to look at " + path + " as uid " + std::to_string(uid);
    if (child == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && access(path.c_str(), R_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return path + " cannot be read by uid " + std::to_string(uid) +
               " (a folder above the build tree is not searchable by others)";
    return "";
}

} // namespace orvex::test

// In a fixture's SetUp(), right after its base's: returns when the base
// skipped the test, and skips it (with why) when the program is not the
// machine's root; `what` says what needs root ("giving files to another
// user needs root").
#define ORVEX_SKIP_UNLESS_REAL_ROOT(what)                                                             \
    do {                                                                                              \
        if (IsSkipped())                                                                              \
            return;                                                                                   \
        if (std::string why_not_root = ::orvex::test::why_not_real_root(what); !why_not_root.empty()) \
            GTEST_SKIP() << why_not_root;                                                             \
    } while (0)

#endif
