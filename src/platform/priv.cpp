// priv.cpp - priv_raise() and priv_lower(): effective user id 0 around a
// privileged lookup.
#include "platform/priv.h"

#include <cerrno>
#include <unistd.h>

namespace {

int depth;          // outstanding raises
uid_t saved_euid;   // the effective user id before the outermost raise
bool changed;       // whether the outermost raise changed it

} // namespace

extern "C" int priv_raise(void)
{
    if (depth > 0) {
        ++depth;
        return 1;
    }
    uid_t euid = ::geteuid();
    bool change = euid != 0;
    if (change && ::seteuid(0) < 0) {
        if (errno != EPERM)
            return 0;
        change = false; // not permitted: go on with our own rights
    }
    saved_euid = euid;
    changed = change;
    depth = 1;
    return 1;
}

extern "C" int priv_lower(void)
{
    if (depth == 0)
        return 0;
    if (depth > 1) {
        --depth;
        return 1;
    }
    if (changed && ::seteuid(saved_euid) < 0)
        return 0;
    depth = 0;
    changed = false;
    return 1;
}
