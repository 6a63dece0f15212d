// login_lock_remove.cpp - the exported unlock functions over the store's
// removals (store/removal.cpp).
#include "events.h"
#include "export.h"
#include "removal.h"
#include "orvex-ui-util.h"
#include "store.h"

using namespace orvex::store;

ORVEX_EXPORT int login_lock_attempts_clear(const char *user) noexcept
{
    return login_lock_remove_user(-1, user, File::attempts);
}

ORVEX_EXPORT int login_lock_clear(const char *user) noexcept { return clear_user(user); }

namespace {

int clear_all()
{
    const RemoveAnswer a = unlock_all().locks;
    if (a.opened == Opened::missing || a.opened == Opened::unreadable)
        return 1; // no lock file that could be read: nothing to unlock
    switch (a.state) {
    case Removed::removed:
        return 0;
    case Removed::none:
        return 1;
    case Removed::failed:
        break;
    }
    return -1;
}

int not_unlocked_all() noexcept
{
    orvex::event::acct_not_unlocked("[all]");
    return -1;
}

} // namespace

// Out of memory while reading: the locks stay, and so does the answer.
ORVEX_EXPORT int login_lock_clear_all(void) noexcept { return orvex::exported(not_unlocked_all, clear_all); }
