/*
 * paths.h - fixed paths of the system's files.
 *
 * path_vorlane_log_commits() names the commit log, whose first line records
 * the running configuration's revision ("## revision <value>").  On this
 * platform it is "/var/db/commits.log".  The text is static: callers never
 * release it.
 */
#ifndef PLATFORM_PATHS_H
#define PLATFORM_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

const char *path_vorlane_log_commits(void);

#ifdef __cplusplus
}
#endif

#endif
