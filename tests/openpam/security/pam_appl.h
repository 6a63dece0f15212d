/* pam_appl.h - the calls and names of OpenPAM (FreeBSD's PAM library) that
 * pam_orvex.so uses, declared for a compile of the module's OpenPAM branch
 * on Linux (tests/openpam/CMakeLists.txt), from OpenPAM's manual pages:
 * pam(3), pam_get_item(3), pam_get_data(3), pam_set_data(3),
 * pam_get_user(3), pam_strerror(3).  Not OpenPAM's header: the object
 * compiled against it never runs, so the numbers of the constants are this
 * file's own and no ABI is claimed.  A call or a name that OpenPAM does not
 * have is not declared here, and its use fails the compile. */
#ifndef ORVEX_OPENPAM_DECLARED_PAM_APPL_H
#define ORVEX_OPENPAM_DECLARED_PAM_APPL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pam_handle pam_handle_t;

/* Results (pam(3)). */
enum {
    PAM_SUCCESS = 0,
    PAM_SERVICE_ERR,
    PAM_BUF_ERR,
    PAM_PERM_DENIED,
    PAM_AUTH_ERR,
    PAM_USER_UNKNOWN,
    PAM_IGNORE,
    PAM_CONV_ERR,
    PAM_SYSTEM_ERR
};

/* Flags. */
enum { PAM_SILENT = 0x80000000 };

/* Items (pam_get_item(3)). */
enum { PAM_SERVICE = 1, PAM_USER, PAM_TTY, PAM_RHOST, PAM_CONV, PAM_AUTHTOK, PAM_OLDAUTHTOK, PAM_RUSER, PAM_USER_PROMPT };

int pam_get_item(const pam_handle_t *pamh, int item_type, const void **item);
int pam_set_item(pam_handle_t *pamh, int item_type, const void *item);
const char *pam_strerror(const pam_handle_t *pamh, int error_number);

#ifdef __cplusplus
}
#endif

#endif
