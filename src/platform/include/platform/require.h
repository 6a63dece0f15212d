/*
 * require.h - the permission-bit library: permission names and the 64-bit
 * masks they stand for.
 *
 * Every permission is one bit of a 64-bit mask:
 *
 *   bit  name                 grants
 *    0   configure            entering configuration mode (REQ_CONFIG_BIT)
 *    1   configure-control    changing and committing the configuration
 *                             (REQ_CONFIG_CONTROL_BIT)
 *    2   view                 showing operational state        } view
 *    3   view-configuration   showing the configuration        } permissions
 *    4   admin                showing accounts and classes     } (require_
 *    5   trace                reading trace files              }  all_view)
 *    6   control              changing any part of the system  } control
 *    7   admin-control        changing accounts and classes    } permissions
 *    8   interface-control    changing interfaces              } (require_
 *    9   routing-control      changing routing                 }  all_control)
 *   10   security-control     changing security policy         }
 *   11   clear                clearing counters and sessions
 *   12   maintenance          upgrading and rebooting
 *   13   shell                starting a shell
 *
 * The name "all" stands for every permission (REQ_ALL_BIT).  Names are
 * lower case and separated by white space.
 *
 * REQ_ALL_BIT, REQ_CONFIG_BIT and REQ_CONFIG_CONTROL_BIT are zero until
 * require_init() has prepared them; the other masks are constant.
 */
#ifndef PLATFORM_REQUIRE_H
#define PLATFORM_REQUIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint64_t REQ_NONE;            /* no permission */
extern uint64_t REQ_ALL_BIT;               /* every permission */
extern uint64_t REQ_CONFIG_BIT;            /* "configure" */
extern uint64_t REQ_CONFIG_CONTROL_BIT;    /* "configure-control" */
extern const uint64_t require_all_view;    /* every view permission */
extern const uint64_t require_all_control; /* every control permission */

/* Prepares the three masks above that need it; always 0.  Safe to call
 * any number of times and from several threads. */
int require_init(void);

/*
 * Strict conversion: sets *mask to the union of the named permissions and
 * returns 0 when every name is known (an empty text gives the empty mask).
 * Returns -1 and leaves *mask alone when the text is null or holds a name
 * that is not a permission.
 */
int require_set_permbits(const char *names, uint64_t *mask);

/*
 * Lenient conversion, for grants that come from elsewhere: sets *mask to the
 * union of the known names and returns 1.  Unknown names are skipped; *invalid
 * then points to the first of them (in storage of this library, valid until
 * the calling thread's next call), otherwise it is null.  Returns 0, leaving
 * *mask and *invalid alone, when the text is null or holds a character that
 * no permission name has (anything but letters, digits, '-' and '_').
 */
int require_get_permbits(const char *names, const char **invalid, uint64_t *mask);

/*
 * The names of the permissions in `mask`, lowest bit first, separated by
 * one blank ("view shell"; "" for a mask without a named bit).  Bits that
 * no permission has are left out.  Writes as much of the text as fits into
 * `buf`, always terminated when `size` is not 0 (`buf` may be null when it
 * is), and returns the length of the whole text: a result of `size` or more
 * means the text was cut.
 */
size_t require_permbits_names(uint64_t mask, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
