// system_log.cpp - the tool's syslog() and vsyslog(), through which the
// library's messages and the platform logger's events pass (see
// system_log.h for where they go).
//
// Why here and not in logging_event(): the platform's event logger has no
// form that takes a va_list, so a program that defined logging_event()
// could not hand an event on to the platform's without rebuilding its
// argument list from the format.  vsyslog() does take one, so handing a
// line on to the system's vsyslog() is exact, and the library's own
// failure messages come along in the same place.
#include "system_log.h"

#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <syslog.h>

namespace orvex::tool::system_log {

namespace {

bool showing;

std::vector<std::string> &shown_events()
{
    static std::vector<std::string> tags;
    return tags;
}

using VsyslogFn = void (*)(int, const char *, va_list);

// The system's vsyslog(): the next definition after this program's.
VsyslogFn system_vsyslog()
{
    static auto fn = reinterpret_cast<VsyslogFn>(dlsym(RTLD_NEXT, "vsyslog"));
    return fn;
}

std::string format_line(const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, ap);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(n));
    return big;
}

// A line of the event logger: its tag and the message after the
// structured data.
struct Event {
    std::string tag;
    std::string message;
};

// The event in `line`, or an empty tag when the line is a plain message.
// Inside the structured data '"', '\' and ']' carry a backslash, so the
// first ']' without one ends it.
Event parse_event(const std::string &line)
{
    if (line.empty() || line[0] != '[')
        return {};
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == ']') {
            if (i + 1 >= line.size() || line[i + 1] != ' ')
                return {};
            size_t tag_end = line.find_first_of(" ]", 1);
            return {line.substr(1, tag_end - 1), line.substr(i + 2)};
        }
    }
    return {};
}

// "auth.notice" for priority 37; a line logged without a facility goes to
// the default one, user.
std::string priority_name(int priority)
{
    static const char *const severities[] = {"emerg", "alert", "crit", "err",
                                             "warning", "notice", "info", "debug"};
    static const char *const facilities[] = {"kern", "user", "mail", "daemon", "auth", "syslog",
                                             "lpr", "news", "uucp", "cron", "authpriv", "ftp"};
    int facility = (priority & LOG_FACMASK) >> 3;
    std::string name;
    if (facility == 0)
        name = "user";
    else if (facility < 12)
        name = facilities[facility];
    else if (facility >= 16 && facility <= 23)
        name = "local" + std::to_string(facility - 16);
    else
        name = "facility" + std::to_string(facility);
    return name + "." + severities[priority & LOG_PRIMASK];
}

void show(int priority, const std::string &line)
{
    Event event = parse_event(line);
    if (event.tag.empty()) {
        std::printf("  log    %s: %s\n", priority_name(priority).c_str(), printable(line).c_str());
    } else {
        std::printf("  event  %s: %s\n", priority_name(priority).c_str(), printable(event.message).c_str());
        shown_events().push_back(event.tag);
    }
}

} // namespace

void show_instead_of_logging() { showing = true; }

std::vector<std::string> take_shown_events()
{
    std::vector<std::string> tags;
    tags.swap(shown_events());
    return tags;
}

} // namespace orvex::tool::system_log

using namespace orvex::tool::system_log;

extern "C" void vsyslog(int priority, const char *format, va_list ap)
{
    const int saved_errno = errno; // a "%m" in the format reads it
    if (showing) {
        try {
            show(priority, format_line(format, ap));
        } catch (...) {
            // Out of memory: the line is lost, and still never logged.
        }
        errno = saved_errno;
        return;
    }
    if ((priority & LOG_PRIMASK) <= LOG_ERR) {
        try {
            std::string line = format_line(format, ap);
            Event event = parse_event(line);
            std::fprintf(stderr, "ui-util: %s\n",
                         orvex::tool::printable(event.tag.empty() ? line : event.message).c_str());
        } catch (...) {
            // Out of memory: the line still reaches the system log.
        }
        errno = saved_errno;
    }
    if (VsyslogFn next = system_vsyslog()) {
        va_list copy;
        va_copy(copy, ap);
        next(priority, format, copy);
        va_end(copy);
    }
    errno = saved_errno;
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
