// line_reader.cpp - the line reader: the file read whole in as few reads as
// its size needs, then whole lines, or fixed pieces of them, found in place.
#include "line_reader.h"
#include "sys_io.h"

#include <cstring>
#include <sys/types.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex {

namespace {

// Bytes past the content that the newline search may read: zeros, which
// are no newline.
constexpr size_t kPad = 64;

// One bit for each newline among the 64 bytes at `p`.
uint64_t newline_bits(const char *p) noexcept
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

} // namespace

bool LineReader::load()
{
    loaded_ = true;
    // The size is only a guess at what is left to read (the offset may be
    // past the start, or the file may grow): reading goes on to the end.
    off_t size = 0;
    size_t cap = sys::fstat_size(fd_, &size) == 0 && size > 0 ? static_cast<size_t>(size) + 1 : 64 * 1024;
    buf_.reset(new char[cap + kPad]);
    for (;;) {
        if (len_ == cap) {
            size_t bigger = 2 * cap;
            std::unique_ptr<char[]> grown(new char[bigger + kPad]);
            std::memcpy(grown.get(), buf_.get(), len_);
            buf_ = std::move(grown);
            cap = bigger;
        }
        ssize_t n = sys::read(fd_, buf_.get() + len_, cap - len_);
        if (n < 0) {
            error_ = true;
            break;
        }
        if (n == 0)
            break;
        len_ += static_cast<size_t>(n);
    }
    std::memset(buf_.get() + len_, 0, kPad);
    newlines_ = newline_bits(buf_.get());
    return len_ > 0;
}

// The first newline at or after pos_, or len_ when there is none.
size_t LineReader::next_newline() noexcept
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

bool LineReader::next(std::string_view &line)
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

} // namespace orvex
