// ui_macro.cpp - expansion of brace-enclosed time-macro names ("{hour_24}")
// into this system's conversion specifications ("%H") in a bounded buffer.
//
// The letters are the system's own set, emitted exactly as the table writes
// them; the caller's formatter gives them their meaning.  The output is a
// sequence of pieces (each character that is no macro, each conversion),
// appended so that the buffer always holds the output so far as a
// terminated text, cut at its end.  A piece that fits whole with its
// terminator is copied directly, as snprintf_safe would store and count it;
// the first piece that does not fit goes to snprintf_safe itself, which
// decides how far a cut piece moves the write position.
#include "export.h"
#include "orvex-ui-util.h"
#include "platform/snprintf_safe.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace orvex::macro {

namespace {

struct Macro {
    const char *name; // compared text, ending with the closing brace
    const char *conversion;
};

// Searched in this order.  Every compared text ends with the closing brace,
// so none is the beginning of another and the order never decides a match.
constexpr Macro kMacros[] = {
    {"day_full}", "%A"},   {"day_abbr}", "%a"},  {"month_full}", "%B"},         {"month_abbr}", "%b"},
    {"date}", "%D"},       {"day}", "%d"},       {"hour_24}", "%H"},            {"hour_12}", "%h"},
    {"minute}", "%M"},     {"month}", "%m"},     {"am_pm}", "%p"},              {"second}", "%S"},
    {"time}", "%T"},       {"year}", "%Y"},      {"year_abbr}", "%y"},          {"ifalias}", "%I"},
    {"generation number}", "%N"},
};

// Every conversion is a percent sign and one letter, so the expansion
// copies it as two bytes without measuring it.
constexpr size_t kConversionLength = 2;
constexpr bool every_conversion_has_its_length()
{
    for (const Macro &m : kMacros)
        if (__builtin_strlen(m.conversion) != kConversionLength)
            return false;
    return true;
}
static_assert(every_conversion_has_its_length());

// The expansion resumes right behind a matched name, which is where the
// first closing brace after the opening one stands: every name has one
// closing brace, its last character.
constexpr bool every_name_ends_at_its_only_brace()
{
    for (const Macro &m : kMacros) {
        size_t n = __builtin_strlen(m.name);
        for (size_t i = 0; i < n; ++i)
            if ((m.name[i] == '}') != (i + 1 == n))
                return false;
    }
    return true;
}
static_assert(every_name_ends_at_its_only_brace());

// The row of the macro whose name (with its closing brace) begins `text`,
// compared without regard to case, or null.  `text` is what follows an
// opening brace; a text that ends before a name's closing brace matches
// nothing.
const Macro *ui_macro_lookup(const char *text)
{
    // Every name begins with a lower-case letter: rows whose first letter
    // differs cannot match, and are passed over without a comparison.
    const char first = static_cast<char>(text[0] >= 'A' && text[0] <= 'Z' ? text[0] - 'A' + 'a' : text[0]);
    for (const Macro &m : kMacros)
        if (m.name[0] == first && strncasecmp(text, m.name, __builtin_strlen(m.name)) == 0)
            return &m;
    return nullptr;
}

} // namespace

} // namespace orvex::macro

namespace {

// Appends the run of `n` characters at `text`, each its own "%c" piece.
// While two bytes are left, a character fits whole with its terminator and
// moves the position by one; the first that does not is the formatter's to
// count, and with no space left every further piece counts 0.
char *append_run(char *pos, char *end, const char *text, size_t n)
{
    size_t space = static_cast<size_t>(end - pos);
    if (space == 0)
        return pos;
    size_t whole = n < space ? n : space - 1;
    std::memcpy(pos, text, whole);
    pos += whole;
    *pos = '\0';
    for (size_t i = whole; i < n && pos < end; ++i)
        pos += snprintf_safe(pos, static_cast<size_t>(end - pos), "%c", text[i]);
    return pos;
}

// Appends one conversion, a "%s" piece.
char *append_conversion(char *pos, char *end, const char *conversion)
{
    constexpr size_t kLength = orvex::macro::kConversionLength;
    size_t space = static_cast<size_t>(end - pos);
    if (kLength < space) {
        std::memcpy(pos, conversion, kLength + 1);
        return pos + kLength;
    }
    return pos + snprintf_safe(pos, space, "%s", conversion);
}

} // namespace

// Expands `tmpl` into the `size` bytes at `buf`.  Returns -1 when the output
// was cut (the write position has reached the end of the buffer, as it always
// has for a size of 0), else 0.  Everything that is not a macro, percent
// signs and stray braces included, is copied unchanged.
ORVEX_EXPORT int ui_expand_macro(const char *tmpl, char *buf, size_t size) noexcept
{
    // No template, or no buffer for a size: nothing to expand, or nowhere
    // to put it.  A buffer still gets the empty text.
    if (!tmpl || (!buf && size > 0)) {
        if (buf && size > 0)
            *buf = '\0';
        errno = EINVAL;
        return -1;
    }
    char *pos = buf;
    char *const end = buf + size;
    if (size > 0)
        *buf = '\0';
    for (const char *p = tmpl; *p;) {
        if (*p == '{') {
            if (const auto *macro = orvex::macro::ui_macro_lookup(p + 1)) {
                pos = append_conversion(pos, end, macro->conversion);
                // Past the name and its closing brace, the first after the
                // opening one: no name holds a closing brace before its end.
                p += 1 + __builtin_strlen(macro->name);
                continue;
            }
            pos = append_run(pos, end, p, 1); // a brace that opens no macro
            ++p;
            continue;
        }
        size_t run = static_cast<size_t>(strchrnul(p, '{') - p);
        pos = append_run(pos, end, p, run);
        p += run;
    }
    return pos == end ? -1 : 0;
}
