/*
 * platform_hook.h - platform hooks: named calls that a program may answer
 * with a function of its own.
 *
 * A program (or a test) installs a hook function under a name with
 * platform_hook_install().  platform_hook_vcall() and platform_hook_call()
 * offer a call to the hook of that name: when one is installed it runs,
 * writes its outputs through the output addresses among its arguments, and
 * the found flag is set to 1; when none is installed, nothing runs and the
 * outputs and the flag stay as they were ("not found").
 *
 * Arguments are named, each a type code, a name and a value:
 *   PH_TYPE_INT32 (5)     a signed 32-bit integer (an input);
 *   PH_TYPE_POINTER (11)  a pointer: a text for an input, or the address of
 *                         the place that the hook fills for an output.
 *
 * platform_hook_call() takes them as a list of entries.  On the 32-bit
 * target an entry is four 32-bit words; here it is four pointer-sized
 * words, in the same order: type code, name, value, and a word that is
 * always zero.  The list ends with an entry whose four words are all zero.
 */
#ifndef PLATFORM_PLATFORM_HOOK_H
#define PLATFORM_PLATFORM_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PH_TYPE_END     0
#define PH_TYPE_INT32   5
#define PH_TYPE_POINTER 11

typedef struct platform_hook_arg {
    intptr_t    pha_type;  /* PH_TYPE_INT32, PH_TYPE_POINTER; PH_TYPE_END ends the list */
    const char *pha_name;  /* the argument's name */
    intptr_t    pha_value; /* the integer, or the pointer converted to intptr_t */
    intptr_t    pha_zero;  /* always 0 */
} platform_hook_arg_t;

/*
 * A hook function: receives the arguments as a list ending with an all-zero
 * entry (also for platform_hook_vcall) and the context given at install
 * time, and returns 0 when it succeeded.
 */
typedef int (*platform_hook_fn)(const platform_hook_arg_t *args, void *context);

/*
 * Installs `fn` under `name`, replacing the hook installed there; a null
 * `fn` removes it.  Returns 0, or -1 when `name` is null or memory runs
 * out.  The context must stay valid while the hook is installed.
 */
int platform_hook_install(const char *name, platform_hook_fn fn, void *context);

/*
 * Offers the call `name` with `count` arguments, given as `count` triples
 * (type code as int, name as const char *, value: an int for
 * PH_TYPE_INT32, a pointer for PH_TYPE_POINTER), followed by the address of
 * an int found flag or null.  Returns the hook's result, or -1 when no hook
 * ran.  A triple with another type code cannot be read past: the call then
 * returns -1 without running a hook and without touching the flag.
 */
int platform_hook_vcall(const char *name, int count, ...);

/*
 * Offers the call `name` with the argument list `args`.  Returns the hook's
 * result (0 when it succeeded), or -1 when no hook ran.
 */
int platform_hook_call(const char *name, const platform_hook_arg_t *args, int *found);

#ifdef __cplusplus
}
#endif

#endif
