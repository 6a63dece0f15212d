/* openpam.h - OpenPAM's own additions that pam_orvex.so uses: pam_error(3),
 * which shows a message to the user through the conversation, and the
 * mark PAM_MODULE_ENTRY(name) that a module puts at the end of its file
 * (openpam(3)); see pam_appl.h beside this file for what this declaration
 * is and is not.  The mark here only checks that it names the module with
 * a string. */
#ifndef ORVEX_OPENPAM_DECLARED_OPENPAM_H
#define ORVEX_OPENPAM_DECLARED_OPENPAM_H

#include <security/pam_appl.h>

#ifdef __cplusplus
extern "C" {
#endif

int pam_error(const pam_handle_t *pamh, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int pam_info(const pam_handle_t *pamh, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#define PAM_MODULE_ENTRY(name) static_assert(sizeof(name "") > 1, "a module names itself")
#else
#define PAM_MODULE_ENTRY(name) _Static_assert(sizeof(name "") > 1, "a module names itself")
#endif

#endif
