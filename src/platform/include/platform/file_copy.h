/*
 * file_copy.h - copying a file's content into another file in place.
 *
 * file_copy() makes the file at `destination` hold exactly the content of
 * the file at `source`, with permission bits `mode`, without putting a new
 * file in its place: a lock held on the destination's open file stays with
 * it, and processes waiting for that lock then read the new content.  The
 * content is written whole (short writes and EINTR handled), the file is cut
 * to the new length, the mode applied and the data flushed to disk.
 * Returns 0 on success, -1 with errno set on failure.
 */
#ifndef PLATFORM_FILE_COPY_H
#define PLATFORM_FILE_COPY_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int file_copy(const char *destination, const char *source, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
