// quiet_services.cpp - the benchmark program's own event logger and syslog.
//
// They do nothing.  The library's references to logging_event,
// logging_set_mode and vsyslog bind to these definitions as the process
// loads (the program exports them), so the measurements show the store's
// own work rather than the cost of formatting and sending log messages.
#include "platform/event_logging.h"

#include <cstdarg>
#include <syslog.h>

extern "C" void logging_event(int, const char *, const char *const *, const char *, ...) {}

extern "C" void logging_set_mode(int) {}

extern "C" void vsyslog(int, const char *, va_list) {}
