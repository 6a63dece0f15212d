// quiet_platform.cpp - the fuzz programs' own event logger, syslog and clock.
//
// The library's references to these services bind to the program's
// definitions as it loads.  Events and log lines are dropped, which keeps
// the fuzzer's output readable and each run fast; the clock stands still,
// so that whether a lock is in force depends on the input alone and a
// finding replays the same way.
#include "fuzz_store.h"

#include <cstdarg>
#include <ctime>

extern "C" void logging_event(int, const char *, const char *const *, const char *, ...) {}

extern "C" void logging_set_mode(int) {}

extern "C" void vsyslog(int, const char *, va_list) {}

extern "C" void syslog(int, const char *, ...) {}

extern "C" time_t time(time_t *out)
{
    if (out)
        *out = orvex::fuzz::kNow;
    return orvex::fuzz::kNow;
}
