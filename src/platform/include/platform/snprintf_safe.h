/*
 * snprintf_safe.h - the system's bounded formatter.
 *
 * snprintf_safe() formats like snprintf() into the `space` bytes at `dst`
 * and returns how far a writer appending piece after piece moves on:
 *   - the value fits whole with its terminator: it is stored, and the count
 *     is its length without the terminator, so the next piece overwrites
 *     the terminator;
 *   - it does not: as much as fits is stored with the terminator, and the
 *     count is `space`, so the writer stands exactly at the end of its
 *     buffer and can tell that the output was cut;
 *   - `space` is 0: nothing is stored and the count is 0.
 * The count never exceeds `space`.  A format that cannot be applied (an
 * encoding error) stores the empty text and counts 0.
 */
#ifndef PLATFORM_SNPRINTF_SAFE_H
#define PLATFORM_SNPRINTF_SAFE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t snprintf_safe(char *dst, size_t space, const char *format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
