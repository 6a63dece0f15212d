// trace.cpp - ddl_debug and ox_traceout(): trace lines to the process's
// trace destination.
#include "platform/trace.h"
#include "log_text.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex trace_lock;
FILE *destination;     // null until set
bool destination_set;  // false: standard error

} // namespace

extern "C" {

uint64_t ddl_debug;

FILE *ox_trace_set_stream(FILE *stream)
{
    std::lock_guard guard(trace_lock);
    FILE *previous = destination_set ? destination : stderr;
    destination = stream;
    destination_set = true;
    return previous;
}

void ox_traceout(const char *category, const char *format, ...)
{
    if (!format)
        return;
    std::string text;
    const char *line = "(trace line lost: out of memory)\n";
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int len = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    try {
        if (len > 0) {
            text.resize(static_cast<size_t>(len) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            text.resize(static_cast<size_t>(len));
        }
        // One line, escaped as every log line is: the arguments may be
        // user names.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        text = orvex::printable(text) + '\n';
        line = text.c_str();
    } catch (...) {
    }
    va_end(again);

    std::lock_guard guard(trace_lock);
    FILE *out = destination_set ? destination : stderr;
    if (!out)
        return;
    std::fprintf(out, "%s: %s", category ? category : "-", line);
    std::fflush(out);
}

} // extern "C"
