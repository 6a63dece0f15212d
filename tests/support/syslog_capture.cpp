// syslog_capture.cpp - a stand-in for the system log, preloaded into a
// program under test: every line that reaches the system's syslog() or
// vsyslog() is appended to the file named by ORVEX_SYSLOG_CAPTURE as
// "<priority> <text>", and goes nowhere else.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

extern "C" void vsyslog(int priority, const char *format, va_list ap)
{
    const char *path = std::getenv("ORVEX_SYSLOG_CAPTURE");
    if (!path)
        return;
    char text[4096];
    std::vsnprintf(text, sizeof text, format, ap);
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%d %s\n", priority, text);
        std::fclose(f);
    }
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

// libpam's pam_syslog() reaches the system log through the fortified
// entry point, which <syslog.h> declares only under _FORTIFY_SOURCE.
extern "C" void __syslog_chk(int priority, int flag, const char *format, ...);

extern "C" void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
