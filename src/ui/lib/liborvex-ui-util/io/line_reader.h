// line_reader.h - reading a file line by line, for every reader of the
// library's text files (the lock-out store, the permission and environment
// files).
#ifndef ORVEX_UI_UTIL_LINE_READER_H
#define ORVEX_UI_UTIL_LINE_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>

#include "byte_bits.h"

namespace orvex {

// Reads lines from a descriptor, from its current offset.  The first call
// reads the rest of the file into one buffer, grown to the file's size
// from fstat (or to `size_hint`, a size the caller has just had from
// fstat, when it is not negative), and the lines are views into it.  With `piece` 0 every line
// comes whole; otherwise a line longer than `piece` characters arrives as
// several pieces of at most `piece` characters, the way a fixed line
// buffer reads it.  Every line is followed in the buffer by at least 64
// readable bytes (past the file's end, zeros).
class LineReader {
public:
    explicit LineReader(int fd, size_t piece = 0, off_t size_hint = -1) noexcept
        : fd_(fd), piece_(piece ? piece : SIZE_MAX), size_hint_(size_hint)
    {
    }

    // The next line, with its newline when the file has one.  The view is
    // valid as long as the reader.  False at the end of the file or on a
    // read error (then error() is true); the lines before a read error come
    // first, the last of them as read.
    // Inline, with the search for the line's end: a lookup reads every
    // line of the store.
    bool next(std::string_view &line)
    {
        if (!loaded_ && !load())
            return false;
        if (pos_ >= len_)
            return false;
        const size_t nl = next_newline();
        size_t end = nl < len_ ? nl + 1 : len_;
        if (end - pos_ > piece_)
            end = pos_ + piece_;
        line = std::string_view(buf_.get() + pos_, end - pos_);
        pos_ = end;
        return true;
    }
    bool error() const noexcept { return error_; }

    // Calls `visit(line)` for each line that next() would give, until it
    // returns true; true when `visit` stopped it.  The same lines, found
    // 64 bytes at a time: each newline of a block ends a line, and nothing
    // carries from one line to the next but where it starts, so the lines
    // of a block are looked at side by side.
    template <typename Visit>
    bool each(Visit &&visit)
    {
        if (!loaded_ && !load())
            return false;
        const char *const data = buf_.get();
        const size_t len = len_, piece = piece_;
        size_t start = pos_;
        // A line longer than a piece, [start, end), in its pieces.  True
        // when `visit` stopped the scan (start is then where it stopped).
        auto pieces = [&](size_t end) {
            for (; start < end; start += std::min(piece, end - start))
                if (visit(std::string_view(data + start, std::min(piece, end - start)))) {
                    start += std::min(piece, end - start);
                    return true;
                }
            return false;
        };
        size_t block = start & ~size_t{63};
        uint64_t newlines = block < len ? newline_bits(data + block) & (~uint64_t{0} << (start - block)) : 0;
        bool stopped = false;
        for (;;) {
            // The lines that end in this block; the usual one is visited
            // here, in the loop itself.
            while (newlines != 0) {
                const size_t end = block + static_cast<size_t>(__builtin_ctzll(newlines)) + 1;
                newlines &= newlines - 1;
                if (end - start <= piece) [[likely]] {
                    if (visit(std::string_view(data + start, end - start))) {
                        start = end;
                        stopped = true;
                        break;
                    }
                } else if (pieces(end)) {
                    stopped = true;
                    break;
                }
                start = end;
            }
            if (stopped)
                break;
            block += 64;
            if (block >= len) {
                // A last line without a newline.
                if (start < len && len - start <= piece) {
                    stopped = visit(std::string_view(data + start, len - start));
                    start = len;
                } else if (start < len) {
                    stopped = pieces(len);
                }
                break;
            }
            newlines = newline_bits(data + block);
        }
        // Where next() goes on.
        pos_ = start;
        block_ = start & ~size_t{63};
        newlines_ = block_ < len ? newline_bits(data + block_) : 0;
        return stopped;
    }

    // Calls `visit(line)` for the lines that each() would give, in the
    // opposite order: the last first, and a line that comes in pieces from
    // its last piece back.  Stops when `visit` returns true, and is true
    // then.  For a search that the last of several lines decides, which
    // can then stop at the first it meets.  The reader is at the end of
    // the file afterwards.
    template <typename Visit>
    bool each_from_end(Visit &&visit)
    {
        if (!loaded_ && !load())
            return false;
        const char *const data = buf_.get();
        const size_t first = pos_, piece = piece_;
        pos_ = len_;
        block_ = len_ & ~size_t{63};
        newlines_ = 0;
        // The line [start, end), its pieces last first.
        auto line = [&](size_t start, size_t end) {
            if (end - start <= piece) [[likely]]
                return static_cast<bool>(visit(std::string_view(data + start, end - start)));
            for (size_t p = start + (end - start - 1) / piece * piece;; p -= piece) {
                if (visit(std::string_view(data + p, std::min(piece, end - p))))
                    return true;
                if (p == start)
                    return false;
            }
        };
        if (first >= len_)
            return false;
        size_t end = len_;
        // Newlines from the last down; each one at q ends a line and the
        // next begins at q + 1 (none begins at the end of the file).
        for (size_t block = (len_ - 1) & ~size_t{63};; block -= 64) {
            uint64_t newlines = newline_bits(data + block);
            if (block < first)
                newlines &= ~uint64_t{0} << (first - block);
            while (newlines != 0) {
                const size_t start = block + 64 - static_cast<size_t>(__builtin_clzll(newlines));
                newlines &= ~(uint64_t{1} << (start - 1 - block));
                if (start == end)
                    continue; // the file's last newline ends its last line
                if (line(start, end))
                    return true;
                end = start;
            }
            if (block <= first)
                break;
        }
        return line(first, end);
    }

private:
    // Bytes past the content that the newline search may read: zeros,
    // which are no newline.
    static constexpr size_t kPad = 64;

    bool load();

    // One bit for each newline among the 64 bytes at `p`.
    static uint64_t newline_bits(const char *p) noexcept { return byte_bits(p, '\n'); }

    // The first newline at or after pos_, or len_ when there is none.
    size_t next_newline() noexcept
    {
        if (pos_ - block_ >= 64) {
            block_ = pos_ & ~size_t{63};
            newlines_ = block_ < len_ ? newline_bits(buf_.get() + block_) : 0;
        }
        newlines_ &= ~uint64_t{0} << (pos_ - block_);
        while (newlines_ == 0) {
            block_ += 64;
            if (block_ >= len_)
                return len_;
            newlines_ = newline_bits(buf_.get() + block_);
        }
        return block_ + static_cast<size_t>(__builtin_ctzll(newlines_));
    }

    int fd_;
    size_t piece_; // SIZE_MAX for whole lines
    off_t size_hint_;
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
