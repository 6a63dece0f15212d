/* pam_modules.h - the calls of a module's side of OpenPAM that pam_orvex.so
 * uses, and the entry points a module defines (pam_sm_authenticate(3),
 * pam_sm_setcred(3), pam_sm_acct_mgmt(3), pam_get_data(3),
 * pam_set_data(3), pam_get_user(3)); see pam_appl.h beside this file for
 * what this declaration is and is not. */
#ifndef ORVEX_OPENPAM_DECLARED_PAM_MODULES_H
#define ORVEX_OPENPAM_DECLARED_PAM_MODULES_H

#include <security/pam_appl.h>

#ifdef __cplusplus
extern "C" {
#endif

int pam_get_data(const pam_handle_t *pamh, const char *module_data_name, const void **data);
int pam_set_data(pam_handle_t *pamh, const char *module_data_name, void *data,
                 void (*cleanup)(pam_handle_t *pamh, void *data, int pam_end_status));
int pam_get_user(pam_handle_t *pamh, const char **user, const char *prompt);

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv);

#ifdef __cplusplus
}
#endif

#endif
