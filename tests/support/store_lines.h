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

// The records file of `user`: /var/db/login-failures.d/ and two hexadecimal
// digits for each byte of the name.
inline std::string records_file(const std::string &user)
{
    static const char hex[] = "0123456789abcdef";
    std::string path = "/var/db/login-failures.d/";
    for (unsigned char c : user.substr(0, 127)) {
        path += hex[c >> 4];
        path += hex[c & 15];
    }
    return path;
}

// The content of a records file of `user` without its first line when
// that is a hint (KEY|=...): the records and attempts alone.
inline std::string without_hint(const std::string &user, const std::string &content)
{
    const std::string head = key(user) + "|=";
    if (content.compare(0, head.size(), head) != 0)
        return content;
    const size_t nl = content.find('\n');
    return nl == std::string::npos ? std::string() : content.substr(nl + 1);
}

} // namespace orvex::test

#endif
