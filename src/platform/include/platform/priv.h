/*
 * priv.h - raising the process's privileges around a lookup that needs them.
 *
 * priv_raise() takes effective user id 0 where the process may (it is
 * already 0, or the real or saved user id is 0); a process that may not
 * stays as it is and the call still succeeds, so the lookup runs with the
 * process's own rights.  priv_lower() puts back exactly the effective user
 * id from before the outermost priv_raise().  Raises nest: only the
 * outermost pair changes anything.
 *
 * Both return non-zero on success.  priv_raise() fails when the change of
 * user id fails for any reason other than lack of permission; priv_lower()
 * fails when no raise is outstanding or the old id cannot be restored.
 * The state is the whole process's: these are not called from several
 * threads at once.
 */
#ifndef PLATFORM_PRIV_H
#define PLATFORM_PRIV_H

#ifdef __cplusplus
extern "C" {
#endif

int priv_raise(void);
int priv_lower(void);

#ifdef __cplusplus
}
#endif

#endif
