// text_search.h - the tests' searches of a program's output or a log:
// whether a text holds a part, and how many times.
#ifndef ORVEX_TEST_TEXT_SEARCH_H
#define ORVEX_TEST_TEXT_SEARCH_H

#include <string>

namespace orvex::test {

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The places `part` begins in `text`, overlapping ones included.
inline int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace orvex::test

#endif
