// line_reference.h - the plain reference of the line reader, shared by its
// test and its fuzz target: how a file reads in pieces, and a descriptor
// that reads a given content.
#ifndef ORVEX_TEST_LINE_REFERENCE_H
#define ORVEX_TEST_LINE_REFERENCE_H

#include "unique_fd.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace orvex::test {

// Each line up to and including its newline (the last may lack one), cut
// from its start into pieces of `piece` characters (0: whole), the way a
// fixed line buffer of piece + 1 bytes reads it.
inline std::vector<std::string_view> reference_lines(std::string_view content, size_t piece)
{
    std::vector<std::string_view> out;
    while (!content.empty()) {
        size_t len = content.find('\n');
        len = len == std::string_view::npos ? content.size() : len + 1;
        if (piece != 0)
            len = std::min(len, piece);
        out.push_back(content.substr(0, len));
        content.remove_prefix(len);
    }
    return out;
}

// A descriptor that reads `content` from its first byte: a regular file (a
// memory file) or the read end of a pipe, whose size is not known
// beforehand (`content` must then fit the pipe's 64 KiB).  Not open when
// it cannot be made.
inline UniqueFd line_source(std::string_view content, bool pipe)
{
    if (!pipe) {
        UniqueFd fd(::memfd_create("line-reader", MFD_CLOEXEC));
        if (fd && ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            ::lseek(fd.get(), 0, SEEK_SET) == 0)
            return fd;
        return UniqueFd();
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return UniqueFd();
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    if (::write(write_end.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return UniqueFd();
    return read_end;
}

} // namespace orvex::test

#endif
