/*
 * event_logging.h - the system's event logger.
 *
 * logging_event() formats the message from `format` and the arguments that
 * follow, attaches the arguments under the names of `tags` (a list of texts
 * ending with a null pointer; an entry "FLAG_n" carries a flag value and
 * names no argument) and hands the event to the system log at `priority`.
 *
 * logging_set_mode() switches the logger's mode; logging_get_mode() tells
 * the mode last set (0 before any call).
 */
#ifndef PLATFORM_EVENT_LOGGING_H
#define PLATFORM_EVENT_LOGGING_H

#ifdef __cplusplus
extern "C" {
#endif

void logging_event(int priority, const char *tag, const char *const *tags,
                   const char *format, ...) __attribute__((format(printf, 4, 5)));
void logging_set_mode(int mode);
int logging_get_mode(void);

#ifdef __cplusplus
}
#endif

#endif
