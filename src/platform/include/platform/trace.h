/*
 * trace.h - the trace facility: a 64-bit set of trace flags and trace lines
 * written by category.
 *
 * ddl_debug holds the flags that are switched on; a caller writes its trace
 * lines only while its flag is set (DDL_DEBUG_AUTH for the permission
 * code).  ox_traceout() writes one line, "<category>: <text>\n", to the
 * process's trace destination, which is standard error until
 * ox_trace_set_stream() sets another (a null stream discards the lines).
 * Each line is written whole and flushed.
 */
#ifndef PLATFORM_TRACE_H
#define PLATFORM_TRACE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DDL_DEBUG_AUTH UINT64_C(0x40000) /* login classes and permissions */

extern uint64_t ddl_debug;

void ox_traceout(const char *category, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Sets the trace destination; returns the previous one.  The caller keeps
 * ownership of the stream. */
FILE *ox_trace_set_stream(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
