// child_output.h - what a child process wrote to a pipe, read to its end.
#ifndef ORVEX_TEST_CHILD_OUTPUT_H
#define ORVEX_TEST_CHILD_OUTPUT_H

#include <string>
#include <unistd.h>

namespace orvex::test {

// Reads `fd` until every writer has closed it (or a read fails), then
// closes it.
inline std::string drain(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

} // namespace orvex::test

#endif
