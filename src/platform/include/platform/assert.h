/*
 * assert.h - the target's assertion handler.
 *
 * __assert() reports a failed assertion on standard error, in the target's
 * words:
 *   Assertion failed: (<expression>), function <function>, file <file>, line <line>.
 * and stops the process with abort().  Its arguments come in the target's
 * order (function, file, line, expression).
 *
 * The C library here has a __assert of its own with other arguments, so
 * this declaration carries an assembler name (bsd___assert) and binds to
 * this layer, never to the C library.  A source file includes either this
 * header or the C library's <assert.h>, never both: the two declarations of
 * __assert cannot meet in one translation unit.
 */
#ifndef PLATFORM_ASSERT_H
#define PLATFORM_ASSERT_H

#ifdef _ASSERT_H_DECLS
#error "platform/assert.h and the C library's <assert.h> cannot be used in one source file"
#endif
#define _ASSERT_H_DECLS 1 /* keeps the C library's declarations out of this source file */

#ifdef __cplusplus
extern "C" {
#endif

void __assert(const char *function, const char *file, int line, const char *expression)
    __asm__("bsd___assert") __attribute__((__noreturn__));

#ifdef __cplusplus
}
#endif

#endif
