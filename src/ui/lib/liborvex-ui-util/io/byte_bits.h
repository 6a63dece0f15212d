// byte_bits.h - where a character occurs among 64 bytes, one bit each: how
// the line reader finds line ends and the codec a line's separators.
#ifndef ORVEX_UI_UTIL_BYTE_BITS_H
#define ORVEX_UI_UTIL_BYTE_BITS_H

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex {

// Bit i is set when p[i] is `c`, for the 64 bytes at `p` (all of which
// must be readable).
inline uint64_t byte_bits(const char *p, char c) noexcept
{
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))) << (16 * i);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        bits |= static_cast<uint64_t>(p[i] == c) << i;
    return bits;
#endif
}

} // namespace orvex

#endif
