// assert.cpp - the target's assertion handler, __assert().
#include "platform/assert.h"

#include <cstdio>
#include <cstdlib>

// Prints the failed assertion to standard error, with empty text for a null string, and flushes it
// before abort() ends the process.
extern "C" void __assert(const char *function, const char *file, int line, const char *expression)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n",
                 expression ? expression : "", function ? function : "", file ? file : "", line);
    std::fflush(stderr);
    std::abort();
}
