// line_reader.h - reading a file line by line through a buffer of its own,
// for every reader of the library's text files (the lock-out store, the
// permission and environment files).
#ifndef ORVEX_UI_UTIL_LINE_READER_H
#define ORVEX_UI_UTIL_LINE_READER_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace orvex {

// Reads lines from a descriptor, from its current offset, through a buffer
// of its own.  With `piece` 0 every line comes whole; otherwise a line
// longer than `piece` characters arrives as several pieces of at most
// `piece` characters, the way a fixed line buffer reads it.
class LineReader {
public:
    explicit LineReader(int fd, size_t piece = 0) noexcept : fd_(fd), piece_(piece) {}

    // The next line, with its newline when the file has one.  The view is
    // valid until the next call.  False at the end of the file or on a read
    // error (then error() is true).
    bool next(std::string_view &line);
    bool error() const noexcept { return error_; }

private:
    bool fill();

    int fd_;
    size_t piece_;
    // Not std::string: resizing one zero-fills it, and every fill() would
    // clear 64 KiB that the read overwrites at once.
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0, len_ = 0;
    size_t pos_ = 0;
    bool eof_ = false;
    bool error_ = false;
};

} // namespace orvex

#endif
