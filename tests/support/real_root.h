// real_root.h - whether the test program runs as root of the machine, not
// of a user namespace: only that root can give files to other users and
// take on their ids.
#ifndef ORVEX_TEST_REAL_ROOT_H
#define ORVEX_TEST_REAL_ROOT_H

#include <fstream>
#include <string>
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

} // namespace orvex::test

#endif
