// line_reader.h - reading a file line by line, for every reader of the
// library's text files (the lock-out store, the permission and environment
// files).
#ifndef ORVEX_UI_UTIL_LINE_READER_H
#define ORVEX_UI_UTIL_LINE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        if (piece_ && end - pos_ > piece_)
            end = pos_ + piece_;
        line = std::string_view(buf_.get() + pos_, end - pos_);
        pos_ = end;
        return true;
    }
    bool error() const noexcept { return error_; }

    // Calls `visit(line)` for each line that next() would give, until it
    // returns true; the same lines, in a loop that keeps its place in
    // registers rather than in the reader.  True when `visit` stopped it.
    template <typename Visit>
    bool each(Visit &&visit)
    {
        if (!loaded_ && !load())
            return false;
        const char *const data = buf_.get();
        const size_t len = len_;
        size_t pos = pos_, block = block_;
        uint64_t newlines = newlines_;
        bool stopped = false;
        while (pos < len) {
            if (pos - block >= 64) {
                block = pos & ~size_t{63};
                newlines = newline_bits(data + block);
            }
            newlines &= ~uint64_t{0} << (pos - block);
            while (newlines == 0 && block + 64 < len) {
                block += 64;
                newlines = newline_bits(data + block);
            }
            size_t end = newlines ? block + static_cast<size_t>(__builtin_ctzll(newlines)) + 1 : len;
            if (piece_ && end - pos > piece_)
                end = pos + piece_;
            const std::string_view line(data + pos, end - pos);
            pos = end;
            if (visit(line)) {
                stopped = true;
                break;
            }
        }
        pos_ = pos;
        block_ = block;
        newlines_ = newlines;
        return stopped;
    }

private:
    // Bytes past the content that the newline search may read: zeros,
    // which are no newline.
    static constexpr size_t kPad = 64;

    bool load();

    // One bit for each newline among the 64 bytes at `p`.
    static uint64_t newline_bits(const char *p) noexcept
    {
#if defined(__SSE2__)
        const __m128i nl = _mm_set1_epi8('\n');
        uint64_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (16 * i);
        }
        return bits;
#else
        uint64_t bits = 0;
        for (int i = 0; i < 64; ++i)
            bits |= static_cast<uint64_t>(p[i] == '\n') << i;
        return bits;
#endif
    }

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
