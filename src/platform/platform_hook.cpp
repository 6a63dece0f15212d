// platform_hook.cpp - the registry of platform hooks and the two ways of
// offering a call to them.
//
// The registry's lock is held only to look a hook up, never while the hook
// runs, so a hook may itself install hooks or offer calls.
#include "platform/platform_hook.h"

#include <cstdarg>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps a callback and its context under each name and runs it when a call is offered to that
// name. Both call functions hand run a list of arguments, one taking it ready made and the other
// building it from varargs. Since a hook may itself return -1, only *found tells whether one ran:
// it becomes 1 afterwards and is otherwise left untouched.
struct Hook {
    platform_hook_fn fn;
    void *context;
};

std::mutex registry_lock;

std::map<std::string, Hook, std::less<>> &registry()
{
    static std::map<std::string, Hook, std::less<>> hooks;
    return hooks;
}

bool find_hook(const char *name, Hook &hook)
{
    if (!name)
        return false;
    std::lock_guard guard(registry_lock);
    auto it = registry().find(std::string_view(name));
    if (it == registry().end())
        return false;
    // A copy, so the entry may be replaced or erased once the lock is dropped; a call past this
    // point still uses the old context, which must stay valid until it returns.
    hook = it->second;
    return true;
}

int run(const char *name, const platform_hook_arg_t *args, int *found)
{
    Hook hook;
    if (!find_hook(name, hook))
        return -1;
    int rc = hook.fn(args, hook.context);
    if (found)
        *found = 1;
    return rc;
}

} // namespace

extern "C" int platform_hook_install(const char *name, platform_hook_fn fn, void *context)
{
    if (!name)
        return -1;
    try {
        std::lock_guard guard(registry_lock);
        // A null fn removes the name, and removing an absent one succeeds too.
        if (fn)
            registry()[name] = Hook{fn, context};
        else
            registry().erase(std::string(name));
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" int platform_hook_vcall(const char *name, int count, ...)
{
    if (count < 0)
        return -1;
    try {
        std::vector<platform_hook_arg_t> args;
        args.reserve(static_cast<size_t>(count) + 1);
        va_list ap;
        va_start(ap, count);
        for (int i = 0; i < count; ++i) {
            platform_hook_arg_t a{};
            a.pha_type = va_arg(ap, int);
            a.pha_name = va_arg(ap, const char *);
            if (a.pha_type == PH_TYPE_INT32) {
                a.pha_value = va_arg(ap, int);
            } else if (a.pha_type == PH_TYPE_POINTER) {
                a.pha_value = reinterpret_cast<intptr_t>(va_arg(ap, void *));
            } else {
                // Without a known type the value's width is unknown, so later arguments cannot be
                // reached.
                va_end(ap);
                return -1;
            }
            args.push_back(a);
        }
        int *found = va_arg(ap, int *);
        va_end(ap);
        // An all-zero element ends the list, like no_args for a null args.
        args.push_back(platform_hook_arg_t{});
        return run(name, args.data(), found);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" int platform_hook_call(const char *name, const platform_hook_arg_t *args, int *found)
{
    static const platform_hook_arg_t no_args{};
    return run(name, args ? args : &no_args, found);
}
