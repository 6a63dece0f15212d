// json_reader.h - a small, strict JSON reader, so that tests can read back
// what a program printed with --json and fail on anything that is not
// valid JSON.
#ifndef ORVEX_TEST_JSON_READER_H
#define ORVEX_TEST_JSON_READER_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::test {

struct Json {
    enum Type { null, boolean, number, string, array, object } type = null;
    bool b = false;
    int64_t n = 0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json &operator[](const std::string &key) const
    {
        auto it = members.find(key);
        if (type != object || it == members.end())
            throw std::runtime_error("no member " + key);
        return it->second;
    }
};

// `text` as one JSON value (and blanks); throws std::runtime_error on
// anything else.  Strings must be valid UTF-8 with no raw control
// characters; numbers are integers.
Json parse_json(const std::string &text);

} // namespace orvex::test

#endif
