// trace.cpp - ddl_debug and ox_traceout(): trace lines to the process's
// trace destination.
#include "platform/trace.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

// Formats trace lines and writes them to a stream that can be swapped at run time, with one lock
// covering both the swap and the write.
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
    // A null stream silences tracing, because destination_set then keeps the fallback to standard
    // error from applying.
    destination = stream;
    destination_set = true;
    return previous;
}

void ox_traceout(const char *category, const char *format, ...)
{
    if (!format)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Text beyond 1023 characters is cut, its newline included, so one is added below.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t len = std::strlen(text);
    const char *newline = len > 0 && text[len - 1] == '\n' ? "" : "\n";

    std::lock_guard guard(trace_lock);
    FILE *out = destination_set ? destination : stderr;
    if (!out)
        return;
    std::fprintf(out, "%s: %s%s", category ? category : "-", text, newline);
    std::fflush(out);
}

} // extern "C"
