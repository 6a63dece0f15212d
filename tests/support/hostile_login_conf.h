// hostile_login_conf.h - login.conf files made to cost a class lookup as
// much as their size allows, for the test that they still give the right
// answer and the benchmark that holds the lookup against reading the file.
//
// In each, class "a" holds x=1 and then takes in the record "z" again and
// again (tc=z), and "z" ends in y=2 after something that costs much to read
// and gives nothing:
//
//   many_records  z stands after 2.1 MB of other records;
//   blank_fields  z holds 2 MB of empty fields;
//   blank_lines   z goes on over 400,000 blank continuation lines;
//   long_field    z's y is a text of 1 MB (and no blank before it), so that
//                 a class that copied z at each tc= would come to 10 GB.
//
// With 9,999 inclusions the class comes to exactly 10,000 fields and opens:
// x is 1 and y is 2 (or the 1 MB text).  With 10,000 it comes to 10,001 and
// is refused (E2BIG).
#ifndef ORVEX_TEST_HOSTILE_LOGIN_CONF_H
#define ORVEX_TEST_HOSTILE_LOGIN_CONF_H

#include <string>
#include <vector>

namespace orvex::test {

struct HostileLoginConf {
    std::string name;
    std::string text;
    std::string y; // what y of class "a" reads
};

// The text of the long field's y.
inline std::string hostile_long_value() { return std::string(1 << 20, 'v'); }

inline std::vector<HostileLoginConf> hostile_login_confs(int inclusions = 9999)
{
    std::string a = "a:x=1";
    a.reserve(a.size() + 5 * static_cast<size_t>(inclusions) + 2);
    for (int i = 0; i < inclusions; ++i)
        a += ":tc=z";
    a += ":\n";

    std::string records = a;
    for (int i = 0; records.size() < 2100000; ++i)
        records += "r" + std::to_string(i) + ":k=" + std::to_string(i) + ":\n";
    records += "z:y=2:\n";

    std::string blank_lines = a + "z:\\\n";
    for (int i = 0; i < 400000; ++i)
        blank_lines += "\t\\\n";
    blank_lines += "\t:y=2:\n";

    return {
        {"many_records", std::move(records), "2"},
        {"blank_fields", a + "z:" + std::string(2000000, ':') + "y=2:\n", "2"},
        {"blank_lines", std::move(blank_lines), "2"},
        {"long_field", a + "z:y=" + hostile_long_value() + ":\n", hostile_long_value()},
    };
}

} // namespace orvex::test

#endif
