// linux_pam_slip.cpp - a module file that reaches for Linux-PAM on the
// OpenPAM branch: by including its extensions' header, or by calling one
// of them.  Neither may compile (tests/openpam/CMakeLists.txt).
#include "pam_host.h"

#if defined(ORVEX_SLIP_HEADER)
#include <security/pam_ext.h>
#endif

int slip(pam_handle_t *pamh);

int slip(pam_handle_t *pamh)
{
    pam_syslog(pamh, LOG_ERR, "%s", "a line");
    return PAM_SUCCESS;
}
