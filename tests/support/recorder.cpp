// recorder.cpp - the test program's event logger, syslog and clock.
#include "recorder.h"

#include "platform/event_logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <time.h>

using namespace orvex::test;

extern "C" void logging_event(int priority, const char *tag, const char *const *tags,
                              const char *format, ...)
{
    // A null tag is recorded as an empty string. The tag list is kept as a pointer and not copied,
    // so it must outlive the record.
    Event e{priority, tag ? tag : "", tags, {}, {}};
    va_list ap, copy;
    va_start(ap, format);
    // vsnprintf() uses up ap, and the loop below reads the same arguments again, so the copy has
    // to be made before the format is applied.
    va_copy(copy, ap);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, ap);
    e.message = buf;
    // The arguments follow the names of the tag list; flag entries name none.
    for (const char *const *name = tags; name && *name; ++name) {
        if (std::strncmp(*name, "FLAG_", 5) == 0)
            continue;
        // The mask is read as a 64-bit integer, the other arguments as strings; reading one with
        // the other's type would be undefined. A mask of 71 is recorded as "47".
        if (std::strcmp(*name, "permission-bits") == 0) {
            std::snprintf(buf, sizeof buf, "%llx", va_arg(copy, unsigned long long));
            e.args.push_back(buf);
        } else {
            const char *s = va_arg(copy, const char *);
            e.args.push_back(s ? s : "(null)");
        }
    }
    va_end(copy);
    va_end(ap);
    events().push_back(std::move(e));
}

extern "C" void logging_set_mode(int mode) { logging_modes().push_back(mode); }

extern "C" void vsyslog(int priority, const char *format, va_list ap)
{
    // Text beyond 2047 characters is cut off.
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, ap);
    log_lines().push_back({priority, buf});
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

extern "C" time_t time(time_t *out)
{
    time_t now;
    if (auto fixed = fixed_time()) {
        now = *fixed;
    } else {
        // Calling time() here would only call this function again.
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out)
        *out = now;
    return now;
}
