// snprintf_safe.cpp - the bounded formatter: vsnprintf() with a count that
// tells a cut piece from a whole one.
#include "platform/snprintf_safe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" size_t snprintf_safe(char *dst, size_t space, const char *format, ...)
{
    if (space == 0)
        return 0;
    va_list ap;
    va_start(ap, format);
    // The two formats that callers use piece by piece are copied directly:
    // vsnprintf() costs a hundred times as much for one character.
    if (format[0] == '%' && (format[1] == 's' || format[1] == 'c') && format[2] == '\0') {
        char c;
        const char *text;
        size_t n;
        if (format[1] == 's') {
            text = va_arg(ap, const char *);
            n = std::strlen(text);
        } else {
            c = static_cast<char>(va_arg(ap, int));
            text = &c;
            n = 1;
        }
        va_end(ap);
        size_t stored = n < space ? n : space - 1;
        std::memcpy(dst, text, stored);
        dst[stored] = '\0';
        return n < space ? n : space;
    }
    int n = std::vsnprintf(dst, space, format, ap);
    va_end(ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    auto length = static_cast<size_t>(n);
    return length < space ? length : space;
}
