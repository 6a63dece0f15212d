// permbits.cpp - the permission-bit library: the permission vocabulary and its conversions.
#include "platform/require.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Translates between white-space separated permission names and a 64-bit mask, with one table
// driving both directions. The two parsers split their text with for_each_name and OR together
// what lookup finds for each word; the formatter walks the table, so names come out in table
// order, whatever the input order was. The REQ_ variables without an initializer stay 0 until
// require_init has run, but the conversions do not depend on it.
struct Permission {
    std::string_view name;
    uint64_t bit;
};

constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

// Each mask must be nonzero, since lookup returns 0 for an unknown name. The view and control
// masks below repeat these positions by number.
constexpr Permission kPermissions[] = {
    {"configure", bit(0)},         {"configure-control", bit(1)}, {"view", bit(2)},
    {"view-configuration", bit(3)}, {"admin", bit(4)},            {"trace", bit(5)},
    {"control", bit(6)},           {"admin-control", bit(7)},     {"interface-control", bit(8)},
    {"routing-control", bit(9)},   {"security-control", bit(10)}, {"clear", bit(11)},
    {"maintenance", bit(12)},      {"shell", bit(13)},
};

constexpr uint64_t all_bits()
{
    uint64_t all = 0;
    for (const Permission &p : kPermissions)
        all |= p.bit;
    return all;
}

std::once_flag prepared;

bool name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The bits of one name; 0 when it is no permission.
uint64_t lookup(std::string_view name)
{
    if (name == "all")
        return all_bits();
    for (const Permission &p : kPermissions)
        if (p.name == name)
            return p.bit;
    return 0;
}

// Calls `each(name)` for every white-space separated word of `text`.
template <typename F> void for_each_name(std::string_view text, F each)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        // Trailing white space leaves start at the end, and no empty word is reported.
        if (i > start)
            each(text.substr(start, i - start));
    }
}

// Backs the *invalid pointer of require_get_permbits, which therefore lasts only until a later
// call on the same thread.
thread_local std::string last_invalid;

} // namespace

extern "C" {

const uint64_t REQ_NONE = 0;
uint64_t REQ_ALL_BIT;
uint64_t REQ_CONFIG_BIT;
uint64_t REQ_CONFIG_CONTROL_BIT;
const uint64_t require_all_view = bit(2) | bit(3) | bit(4) | bit(5);
const uint64_t require_all_control = bit(6) | bit(7) | bit(8) | bit(9) | bit(10);

int require_init(void)
{
    std::call_once(prepared, [] {
        REQ_ALL_BIT = all_bits();
        REQ_CONFIG_BIT = lookup("configure");
        REQ_CONFIG_CONTROL_BIT = lookup("configure-control");
    });
    return 0;
}

int require_set_permbits(const char *names, uint64_t *mask)
{
    if (!names || !mask)
        return -1;
    uint64_t bits = 0;
    bool unknown = false;
    for_each_name(names, [&](std::string_view name) {
        uint64_t b = lookup(name);
        unknown |= b == 0;
        bits |= b;
    });
    // Nothing is stored unless every word is known; an empty text succeeds with mask 0.
    if (unknown)
        return -1;
    *mask = bits;
    return 0;
}

// Returns 1 on success, and an unknown but well-formed name is not a failure: "view foo bar"
// stores 4 and points *invalid at "foo".
int require_get_permbits(const char *names, const char **invalid, uint64_t *mask)
{
    if (!names || !invalid || !mask)
        return 0;
    uint64_t bits = 0;
    bool malformed = false;
    std::string_view first_unknown;
    for_each_name(names, [&](std::string_view name) {
        for (char c : name)
            malformed |= !name_char(c);
        uint64_t b = lookup(name);
        if (b == 0 && first_unknown.empty())
            first_unknown = name;
        bits |= b;
    });
    if (malformed)
        return 0;
    try {
        last_invalid.assign(first_unknown);
    } catch (...) {
        return 0;
    }
    *invalid = first_unknown.empty() ? nullptr : last_invalid.c_str();
    *mask = bits;
    return 1;
}

// Returns the full length even when the text is cut: mask 5 needs 14 characters for "configure
// view", and a size of 8 stores "configu" and still returns 14.
size_t require_permbits_names(uint64_t mask, char *buf, size_t size)
{
    size_t length = 0;
    auto put = [&](std::string_view text) {
        if (length < size) {
            size_t n = std::min(text.size(), size - 1 - length);
            std::memcpy(buf + length, text.data(), n);
        }
        length += text.size();
    };
    for (const Permission &p : kPermissions) {
        if (!(mask & p.bit))
            continue;
        if (length > 0)
            put(" ");
        put(p.name);
    }
    if (size > 0)
        buf[std::min(length, size - 1)] = '\0';
    return length;
}

} // extern "C"
