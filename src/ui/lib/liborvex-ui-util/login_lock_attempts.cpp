// login_lock_attempts.cpp - the exported counter of failed logins over the
// store's count_failure (store/attempts.cpp).
#include "export.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"
#include "store.h"

using namespace orvex::store;

namespace {

int update(const char *user) { return count_failure(user).count; }

} // namespace

ORVEX_EXPORT int login_lock_attempts_update(const char *user) noexcept
{
    return orvex::exported(
        [&] {
            log_err("failed to update number of consecutive login attempts for user: %s", user);
            return -1;
        },
        update, user);
}
