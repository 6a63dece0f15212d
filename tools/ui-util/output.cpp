// output.cpp - terminal-safe names, ISO 8601 times and the JSON writer.
#include "output.h"

#include "orvex-ui-util.h"
#include "log_text.h"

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

} // namespace

std::string printable(std::string_view text) { return orvex::printable_bounded(text); }

bool fills_record(const char *record_user)
{
    // The bound keeps strnlen inside the record's field; a name counts as full when its NUL sits
    // in the field's last byte.
    return strnlen(record_user, LOGIN_LOCK_USER_SIZE) == LOGIN_LOCK_USER_SIZE - 1;
}

std::string shown_name(const char *record_user, bool cut)
{
    return printable(std::string_view(record_user, strnlen(record_user, LOGIN_LOCK_USER_SIZE - 1))) +
           (cut ? "[cut]" : "");
}

void say(const std::string &line) { std::printf("%s\n", line.c_str()); }

std::string iso8601_utc(int64_t seconds) { return orvex::iso8601_utc(seconds); }


// The columns a printable() text takes: one per character, which the
// continuation bytes of its UTF-8 do not start.
static size_t display_width(std::string_view text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them:
    // "é" (C3 A9) counts as one column, not two.
    size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> aligned(const std::vector<std::vector<std::string>> &rows)
{
    // Two passes: every row must be measured before the first can be padded. Rows may differ in
    // length; a column is added when a row first reaches it.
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
            // The subtraction cannot wrap, as the width is the maximum over these same cells. A
            // 3-column cell in a 5-column-wide column gets 4 blanks.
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
    // A value right after its key takes no comma: key() has already placed the one that separates
    // the members.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!nonempty_.empty()) {
        if (nonempty_.back())
            out_ += ',';
        // The first member only sets the flag, later ones find it set: in [1,2] the comma is
        // written before the 2.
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
    // Needs a matching begin call, since pop_back on an empty vector is undefined. The parent's
    // flag was already set when this object began.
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
    // The name goes through string(), and so before_value(), which writes the comma between
    // members. after_key_ is set only afterwards, or the name itself would use it up.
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
        size_t len = orvex::utf8_sequence(value);
        if (len == 0) {
            out_ += "\\ufffd";
            // Skips just the one bad byte, so the loop advances and a valid sequence right after
            // it is kept.
            len = 1;
        } else if (b == '"' || b == '\\') {
            out_ += '\\';
            out_ += value[0];
        } else if (orvex::acts_on_display(orvex::code_point(value.substr(0, len)))) {
            append_hex_escape(out_, "\\u", orvex::code_point(value.substr(0, len)), 4);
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
