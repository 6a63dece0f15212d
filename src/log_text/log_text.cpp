// log_text.cpp - the one escaping of text for log lines and terminals, and
// the one form of a time in them.
#include "log_text.h"

#include <cstdio>
#include <ctime>

namespace orvex {

// The lead byte fixes the length and narrows the range of the second byte, and the bytes after it
// are then checked one by one. append_printable() takes a 0 as one byte to escape and steps on
// past it.
size_t utf8_sequence(std::string_view s) noexcept
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    if (b0 < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong below U+0800
        if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90; // overlong below U+10000
        if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut short returns before byte(1) is read.
    if (s.size() < len || byte(1) < lo || byte(1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return len;
}

// Joins the payload bits of the lead byte with six from each later byte: E2 80 AE gives 0x2000 | 0
// | 0x2E = U+202E. Nothing is validated here, and any size other than 1 to 3 is read as four
// bytes.
unsigned code_point(std::string_view seq) noexcept
{
    auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(seq[i])); };
    switch (seq.size()) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
        return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
        return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
    }
}

namespace {

// A range of code points, both ends included.
struct Range {
    unsigned first, last;
};

// Unicode's format characters (general category Cf), the line separator
// (Zl) and the paragraph separator (Zp), in order: none is seen, and each
// can hide, join, reorder or break the text around it.
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

} // namespace

bool acts_on_display(unsigned cp) noexcept
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true;
    for (const Range &r : kInvisible)
        if (cp >= r.first && cp <= r.last)
            return true;
    return false;
}

namespace {

// Unicode's space separators (Zs): each shows as a blank.
bool is_space(unsigned cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// append_printable(), and with `blanks` every space separator escaped too,
// so that the text stays one word of its line.
void append_escaped(std::string &out, std::string_view text, bool blanks)
{
    static constexpr char kHex[] = "0123456789abcdef";
    while (!text.empty()) {
        size_t len = utf8_sequence(text);
        if (text[0] == '\\') {
            out += "\\\\";
        } else if (len == 0 || acts_on_display(code_point(text.substr(0, len))) ||
                   (blanks && is_space(code_point(text.substr(0, len))))) {
            // Every byte of it, so that the shown text types back as $'...'.
            len = len == 0 ? 1 : len;
            for (size_t i = 0; i < len; ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                out += '\\';
                out += 'x';
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
}

} // namespace

void append_printable(std::string &out, std::string_view text) { append_escaped(out, text, false); }

std::string printable(std::string_view text)
{
    std::string out;
    // Only a starting size, as an escaped byte grows to four characters.
    out.reserve(text.size());
    append_printable(out, text);
    return out;
}

std::string printable_bounded(std::string_view text, size_t max, bool one_word)
{
    std::string out;
    if (text.size() <= max) {
        append_escaped(out, text, one_word);
        return out;
    }
    // Cut at the start of a character, so that no sequence is split into
    // bytes that would read as invalid.
    size_t keep = 0;
    while (keep < max) {
        const size_t len = utf8_sequence(text.substr(keep));
        const size_t step = len == 0 ? 1 : len;
        if (keep + step > max)
            break;
        keep += step;
    }
    append_escaped(out, text.substr(0, keep), one_word);
    out += "...(" + std::to_string(text.size()) + (one_word ? "_bytes)" : " bytes)");
    return out;
}

std::string iso8601_utc(int64_t seconds)
{
    const auto t = static_cast<time_t>(seconds);
    struct tm tm;
    char buf[64];
    // gmtime_r() returns null when the year does not fit its int field; the plain number is then
    // returned.
    if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return std::to_string(seconds);
    return buf;
}

std::string minutes_text(int64_t minutes, std::string_view between)
{
    return std::to_string(minutes) + std::string(between) + (minutes == 1 ? " minute" : " minutes");
}

std::string failed_logins_text(long count)
{
    return std::to_string(count) + (count == 1 ? " failed login" : " failed logins");
}

} // namespace orvex
