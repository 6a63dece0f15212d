// pam_host.h - what the module needs of its PAM library beyond the calls
// every PAM library has: the only file of the module that names an
// extension of Linux-PAM (or of OpenPAM).  The rest of the module calls the
// names below and the calls that both libraries declare alike
// (pam_get_user, pam_get_item, pam_get_data, pam_set_data, pam_strerror,
// pam_error).
//
// Linux-PAM (Linux; the default):
//   log_line     pam_syslog(): the line goes to syslog at LOG_AUTHPRIV as
//                "pam_orvex(SERVICE:PHASE): TEXT";
//   fail_delay   pam_fail_delay(): libpam holds the failed call's answer
//                back for the longest delay its modules asked for (pam_unix
//                asks the same two seconds after a wrong password), so that
//                a refusal of the module takes as long as a wrong password;
//   pam_error    declared by <security/pam_ext.h>.
// OpenPAM (FreeBSD; ORVEX_OPENPAM defined):
//   log_line     syslog(3) at LOG_AUTHPRIV with the same text as
//                pam_syslog()'s, "pam_orvex(SERVICE:PHASE): TEXT", the
//                service from PAM_SERVICE;
//   fail_delay   nothing: OpenPAM has no fail delay, and its modules ask
//                for none (pam_unix neither).  The delay after a failed
//                login is the login program's own, after pam_authenticate()
//                answers, whichever module refused: a refusal of this
//                module and a wrong password wait alike.  What differs is
//                the time before that answer: a refusal before the password
//                is tested (preauth, for an account locked out) skips the
//                password check's hash, milliseconds that a wrong password
//                spends.  The module does not sleep in its place: a sleep
//                of its own would make its refusals slower than a wrong
//                password instead, by whatever the login program waits.
//   pam_error    declared by <security/openpam.h>;
//   the entry    PAM_MODULE_ENTRY("pam_orvex"), which OpenPAM asks of every
//                module, at the end of the module's file.
//
// The entry points are the module's only visible symbols (with the version
// script, its only exported ones) under both: ORVEX_PAM_ENTRY.
#ifndef ORVEX_PAM_HOST_H
#define ORVEX_PAM_HOST_H

#include <syslog.h>

#if defined(ORVEX_OPENPAM)
#include <security/openpam.h>
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#else
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#endif

#define ORVEX_PAM_ENTRY extern "C" __attribute__((visibility("default")))

namespace orvex::pam::host {

// One line to the system log for the phase `phase` ("auth", "account"),
// prefixed with the module's, the service's and the phase's names.
inline void log_line(pam_handle_t *pamh, [[maybe_unused]] const char *phase, int priority, const char *text)
{
#if defined(ORVEX_OPENPAM)
    const void *service = nullptr;
    if (pam_get_item(pamh, PAM_SERVICE, &service) != PAM_SUCCESS || !service)
        service = "";
    syslog(LOG_AUTHPRIV | priority, "pam_orvex(%s:%s): %s", static_cast<const char *>(service), phase, text);
#else
    pam_syslog(pamh, priority, "%s", text);
#endif
}

// Asks that a failure of this call take at least `microseconds` to answer
// (see above for what OpenPAM does instead).
inline void fail_delay([[maybe_unused]] pam_handle_t *pamh, [[maybe_unused]] unsigned microseconds)
{
#if !defined(ORVEX_OPENPAM)
    pam_fail_delay(pamh, microseconds);
#endif
}

} // namespace orvex::pam::host

// The mark OpenPAM asks at the end of a module's file; nothing for
// Linux-PAM.
#if defined(ORVEX_OPENPAM)
#define ORVEX_PAM_MODULE_END PAM_MODULE_ENTRY("pam_orvex");
#else
#define ORVEX_PAM_MODULE_END
#endif

#endif
