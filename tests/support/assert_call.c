/* assert_call.c - calls the platform's __assert(), which cannot be declared
 * in a source file that also sees the C library's <assert.h> (as Google
 * Test's headers do). */
#include "platform/assert.h"

void orvex_test_call_assert(const char *function, const char *file, int line, const char *expression);

void orvex_test_call_assert(const char *function, const char *file, int line, const char *expression)
{
    __assert(function, file, line, expression);
}
