// line_reader.h - reading a file line by line, for every reader of the
// library's text files (the lock-out store, the permission and environment
// files).
#ifndef ORVEX_UI_UTIL_LINE_READER_H
#define ORVEX_UI_UTIL_LINE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orvex {

// Reads lines from a descriptor, from its current offset.  The first call
// reads the rest of the file into one buffer, grown to the file's size
// from fstat, and the lines are views into it.  With `piece` 0 every line
// comes whole; otherwise a line longer than `piece` characters arrives as
// several pieces of at most `piece` characters, the way a fixed line
// buffer reads it.
class LineReader {
public:
    explicit LineReader(int fd, size_t piece = 0) noexcept : fd_(fd), piece_(piece) {}

    // The next line, with its newline when the file has one.  The view is
    // valid as long as the reader.  False at the end of the file or on a
    // read error (then error() is true); the lines before a read error come
    // first, the last of them as read.
    bool next(std::string_view &line);
    bool error() const noexcept { return error_; }

private:
    bool load();
    size_t next_newline() noexcept;

    int fd_;
    size_t piece_;
    // Not std::string: resizing one zero-fills it.
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0;
    size_t pos_ = 0;
    // The newlines of the 64 bytes from block_ that lie at or after pos_,
    // one bit each.
    size_t block_ = 0;
    uint64_t newlines_ = 0;
    bool loaded_ = false;
    bool error_ = false;
};

} // namespace orvex

#endif
