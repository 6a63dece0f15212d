// login_lock_add.cpp - the exported lock of an account over the store's
// add_lock (store/locks.cpp): 0 when the account is locked, now or before
// the call; -1 when the lock was not stored.
#include "export.h"
#include "orvex-ui-util.h"
#include "store.h"

namespace {

int add(int32_t minutes, const char *user)
{
    return orvex::store::add_lock(minutes, user).state == orvex::store::Added::failed ? -1 : 0;
}

} // namespace

ORVEX_EXPORT int login_lock_add(int32_t minutes, const char *user) noexcept { return orvex::exported(-1, add, minutes, user); }
