// snprintf_safe.cpp - the bounded formatter: vsnprintf() with a count that
// tells a cut piece from a whole one.
#include "platform/snprintf_safe.h"

#include <cstdarg>
#include <cstdio>

extern "C" size_t snprintf_safe(char *dst, size_t space, const char *format, ...)
{
    if (space == 0)
        return 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(dst, space, format, ap);
    va_end(ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    auto length = static_cast<size_t>(n);
    return length < space ? length : space;
}
