// event_logging.cpp - the event logger: formats an event's message and
// hands it to syslog, its arguments attached as RFC 5424 structured data.
//
//   [TAG flags="128" username="root"] TAG: Account for user 'root' ...
//
// The arguments are taken from the variable argument list in the order of
// the format's conversions and named by the tag list in the same order; a
// tag-list entry "FLAG_n" names no argument and is rendered as flags="n".
// Text that could act on whoever reads the log (control characters C0
// and C1, DEL, bidirectional controls, bytes that are no valid UTF-8), in
// the message as in the values, is escaped by orvex::printable()
// ("\x0a" for a newline), the one escaping of every log line.
#include "platform/event_logging.h"
#include "log_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

int logging_mode;

// One conversion of a printf format, reduced to the argument it consumes.
enum class Arg { none, integer, long_integer, long_long, unsigned_long_long, string, character, pointer, floating };

// Returns the argument kind of the conversion that starts at format[i]
// (just past the '%') and moves i past it.
Arg next_conversion(const char *format, size_t &i)
{
    int longs = 0;
    for (;; ++i) {
        char c = format[i];
        switch (c) {
        case '\0':
            return Arg::none;
        case 'l':
            ++longs;
            continue;
        case 'h': case 'z': case 'j': case 't': case 'q':
        case '-': case '+': case ' ': case '#': case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            if (c == 'z' || c == 'j' || c == 't' || c == 'q')
                longs = 2;
            continue;
        case '%':
            ++i;
            return Arg::none;
        case 's':
            ++i;
            return Arg::string;
        case 'c':
            ++i;
            return Arg::character;
        case 'p':
            ++i;
            return Arg::pointer;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            ++i;
            return Arg::floating;
        case 'd': case 'i':
            ++i;
            return longs >= 2 ? Arg::long_long : longs == 1 ? Arg::long_integer : Arg::integer;
        default: // u, x, X, o
            ++i;
            return longs >= 2 ? Arg::unsigned_long_long
                   : longs == 1 ? Arg::long_integer
                                : Arg::integer;
        }
    }
}

std::string format_arg(Arg kind, va_list &ap)
{
    char buf[64];
    switch (kind) {
    case Arg::string: {
        const char *s = va_arg(ap, const char *);
        return s ? s : "(null)";
    }
    case Arg::integer:
    case Arg::character:
        std::snprintf(buf, sizeof buf, "%d", va_arg(ap, int));
        break;
    case Arg::long_integer:
        std::snprintf(buf, sizeof buf, "%ld", va_arg(ap, long));
        break;
    case Arg::long_long:
        std::snprintf(buf, sizeof buf, "%lld", va_arg(ap, long long));
        break;
    case Arg::unsigned_long_long:
        std::snprintf(buf, sizeof buf, "%llx", va_arg(ap, unsigned long long));
        break;
    case Arg::pointer:
        std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void *));
        break;
    case Arg::floating:
        std::snprintf(buf, sizeof buf, "%g", va_arg(ap, double));
        break;
    case Arg::none:
        return {};
    }
    return buf;
}

// RFC 5424 PARAM-VALUE escaping of the printable text: '"', '\\' and ']'
// take a backslash.
void append_escaped(std::string &out, const std::string &value)
{
    for (char c : orvex::printable(value)) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
}

std::string structured_data(const char *tag, const char *const *tags, const char *format, va_list &ap)
{
    std::string sd = "[";
    sd += tag ? tag : "-";
    size_t i = 0;
    for (const char *const *name = tags; name && *name; ++name) {
        if (std::strncmp(*name, "FLAG_", 5) == 0) {
            sd += " flags=\"";
            append_escaped(sd, *name + 5);
            sd += '"';
            continue;
        }
        Arg kind = Arg::none;
        while (kind == Arg::none && format[i] != '\0') {
            const char *pct = std::strchr(format + i, '%');
            if (!pct) {
                i = std::strlen(format);
                break;
            }
            i = static_cast<size_t>(pct - format) + 1;
            kind = next_conversion(format, i);
        }
        sd += ' ';
        sd += *name;
        sd += "=\"";
        append_escaped(sd, format_arg(kind, ap));
        sd += '"';
    }
    sd += ']';
    return sd;
}

} // namespace

extern "C" void logging_event(int priority, const char *tag, const char *const *tags,
                              const char *format, ...)
{
    if (!format)
        return;
    va_list ap, args;
    va_start(ap, format);
    va_copy(args, ap);
    char message[1024];
    std::vsnprintf(message, sizeof message, format, ap);
    std::string sd = structured_data(tag, tags, format, args);
    va_end(args);
    va_end(ap);
    std::string line = std::move(sd);
    line += ' ';
    orvex::append_printable(line, message);
    syslog(priority, "%s", line.c_str());
}

extern "C" void logging_set_mode(int mode) { logging_mode = mode; }

extern "C" int logging_get_mode(void) { return logging_mode; }
