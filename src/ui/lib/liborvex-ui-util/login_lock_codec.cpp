// login_lock_codec.cpp - the store key of a user name and its inverse.
//
// The key writes each of the name's first 127 bytes as its signed decimal
// value and a blank ("%d "), so it never holds "|" or a newline and can be
// compared byte for byte.
#include "export.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvex::store {

namespace {
constexpr size_t kNameBytes = 127;
}

std::string encode_user(const char *user)
{
    size_t n = strnlen(user, kNameBytes);
    std::string out;
    out.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        int v = static_cast<signed char>(user[i]);
        if (v < 0) {
            out += '-';
            v = -v;
        }
        if (v >= 100)
            out += static_cast<char>('0' + v / 100);
        if (v >= 10)
            out += static_cast<char>('0' + v / 10 % 10);
        out += static_cast<char>('0' + v % 10);
        out += ' ';
    }
    return out;
}

void decode_user(std::string_view encoded, std::string &out)
{
    size_t len = std::min(encoded.size(), kDecodeMax);
    len = strnlen(encoded.data(), len); // a NUL ends the text
    const char *p = encoded.data(), *const end = p + len;
    // Only the blank separates; a token is read as strtol() reads it, so
    // leading white space and a sign are allowed and reading stops at the
    // first non-digit.  The usual token, an optional minus and one to three
    // digits, is read here; any other goes through strtol() itself.
    while (p < end) {
        while (p < end && *p == ' ')
            ++p;
        if (p == end)
            break;
        const char *t = p;
        while (p < end && *p != ' ')
            ++p;
        const char *q = t;
        bool negative = *q == '-';
        q += negative;
        long value = 0;
        int digits = 0;
        while (q < p && digits < 4 && *q >= '0' && *q <= '9') {
            value = value * 10 + (*q++ - '0');
            ++digits;
        }
        if (digits == 0 || digits == 4 || q != p) {
            char work[kDecodeMax + 1];
            std::memcpy(work, t, static_cast<size_t>(p - t));
            work[p - t] = '\0';
            value = std::strtol(work, nullptr, 10);
        } else if (negative) {
            value = -value;
        }
        auto byte = static_cast<unsigned char>(value);
        if (byte != 0)
            out += static_cast<char>(byte);
    }
}

void copy_user(char (&dst)[65], std::string_view name) noexcept
{
    size_t n = std::min(name.size(), sizeof dst - 1);
    n = strnlen(name.data(), n);
    std::memcpy(dst, name.data(), n);
    dst[n] = '\0';
}

} // namespace orvex::store

ORVEX_EXPORT void login_lock_get_hexuser(char *dst, const char *user) noexcept
{
    try {
        std::string key = orvex::store::encode_user(user);
        std::memcpy(dst, key.c_str(), key.size() + 1);
    } catch (...) {
        dst[0] = '\0';
    }
}

ORVEX_EXPORT void login_lock_get_user(char *dst, const char *hexuser) noexcept
{
    try {
        std::string name;
        orvex::store::decode_user(std::string_view(hexuser, strnlen(hexuser, orvex::store::kDecodeMax)), name);
        std::memcpy(dst, name.c_str(), name.size() + 1);
    } catch (...) {
        dst[0] = '\0';
    }
}
