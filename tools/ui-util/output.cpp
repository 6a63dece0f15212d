// output.cpp - terminal-safe names, ISO 8601 times and the JSON writer.
#include "output.h"

#include "orvex-ui-util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvex::tool {

namespace {

void append_hex_escape(std::string &out, const char *prefix, unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
    out += buf;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it
// does not start with one (stray continuation bytes, overlong forms,
// surrogates and values above U+10FFFF are all invalid).
size_t utf8_sequence(std::string_view s)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    if (b0 < 0x80)
        return 1;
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
    if (s.size() < len || byte(1) < lo || byte(1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return len;
}

// The code point of the valid UTF-8 sequence `seq`.
unsigned code_point(std::string_view seq)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(seq[i]); };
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

// Characters that act on a terminal or on how the text around them is
// shown: C0 and C1 controls, DEL, and the bidirectional embeddings,
// overrides and isolates, which can make a name read as another.
bool acts_on_display(unsigned cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        size_t len = utf8_sequence(text);
        if (text[0] == '\\') {
            out += "\\\\";
        } else if (len == 0 || acts_on_display(code_point(text.substr(0, len)))) {
            // Every byte of it, so that the shown text types back as $'...'.
            len = len == 0 ? 1 : len;
            for (size_t i = 0; i < len; ++i)
                append_hex_escape(out, "\\x", static_cast<unsigned char>(text[i]), 2);
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

bool fills_record(const char *record_user)
{
    return strnlen(record_user, LOGIN_LOCK_USER_SIZE) == LOGIN_LOCK_USER_SIZE - 1;
}

std::string shown_name(const char *record_user)
{
    return printable(std::string_view(record_user, strnlen(record_user, LOGIN_LOCK_USER_SIZE - 1))) +
           (fills_record(record_user) ? "[cut]" : "");
}

void say(const std::string &line) { std::printf("%s\n", line.c_str()); }

std::string iso8601_utc(int64_t seconds)
{
    auto t = static_cast<time_t>(seconds);
    struct tm tm;
    char buf[64];
    if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return std::to_string(seconds);
    return buf;
}

std::string minutes_text(int64_t minutes)
{
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The columns a printable() text takes: one per character, which the
// continuation bytes of its UTF-8 do not start.
static size_t display_width(std::string_view text)
{
    size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> aligned(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], display_width(row[i]));
        }
    std::vector<std::string> lines;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line.append(widths[i] - display_width(row[i]) + 2, ' ');
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---- JSON -------------------------------------------------------------------

void Json::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!nonempty_.empty()) {
        if (nonempty_.back())
            out_ += ',';
        nonempty_.back() = true;
    }
}

Json &Json::begin_object()
{
    before_value();
    out_ += '{';
    nonempty_.push_back(false);
    return *this;
}

Json &Json::end_object()
{
    out_ += '}';
    nonempty_.pop_back();
    return *this;
}

Json &Json::begin_array()
{
    before_value();
    out_ += '[';
    nonempty_.push_back(false);
    return *this;
}

Json &Json::end_array()
{
    out_ += ']';
    nonempty_.pop_back();
    return *this;
}

Json &Json::key(std::string_view name)
{
    string(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Json &Json::string(std::string_view value)
{
    before_value();
    out_ += '"';
    while (!value.empty()) {
        const auto b = static_cast<unsigned char>(value[0]);
        size_t len = utf8_sequence(value);
        if (len == 0) {
            out_ += "\\ufffd";
            len = 1;
        } else if (b == '"' || b == '\\') {
            out_ += '\\';
            out_ += value[0];
        } else if (acts_on_display(code_point(value.substr(0, len)))) {
            append_hex_escape(out_, "\\u", code_point(value.substr(0, len)), 4);
        } else {
            out_.append(value.substr(0, len));
        }
        value.remove_prefix(len);
    }
    out_ += '"';
    return *this;
}

Json &Json::number(int64_t value)
{
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Json &Json::boolean(bool value)
{
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Json &Json::null()
{
    before_value();
    out_ += "null";
    return *this;
}

} // namespace orvex::tool
