// store_lines.h - building store lines in tests.
#ifndef ORVEX_TEST_STORE_LINES_H
#define ORVEX_TEST_STORE_LINES_H

#include "orvex-ui-util.h"

#include <string>

namespace orvex::test {

inline std::string key(const std::string &user)
{
    char buf[LOGIN_LOCK_HEXUSER_SIZE];
    login_lock_get_hexuser(buf, user.c_str());
    return buf;
}

// The user appears only as key() writes it, so lock_line("root", 1, 9000) is key("root") followed
// by "|1|9000" and a newline.
inline std::string lock_line(const std::string &user, long lock, long unlock)
{
    return key(user) + "|" + std::to_string(lock) + "|" + std::to_string(unlock) + "\n";
}

// A count line has one number where a lock line has two.
inline std::string count_line(const std::string &user, long count)
{
    return key(user) + "|" + std::to_string(count) + "\n";
}

} // namespace orvex::test

#endif
