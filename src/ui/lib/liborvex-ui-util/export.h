// export.h - the library's C interface: the mark of its exported
// definitions, and the one way an internal C++ function becomes one.
//
// The library is built with hidden visibility; only what is marked here, and
// named in the linker version script, is exported.
//
// Every exported function is a short translation over an internal
// function; one whose internal function may allocate goes through
// orvex::exported(), so that nothing throws across the boundary (the others,
// such as the string utilities, use nothing that throws and call theirs
// directly):
//
//   ORVEX_EXPORT int login_lock_walk(login_lock_walk_cb cb, void *arg) noexcept
//   {
//       return orvex::exported(0, walk, cb, arg);
//   }
//
// Inside the library calls go to the internal functions.  An exported name
// is called only where a program's own definition of it (which takes the
// library's place when the process loads) is meant to be reached; such a
// call says so in a comment.
#ifndef ORVEX_UI_UTIL_EXPORT_H
#define ORVEX_UI_UTIL_EXPORT_H

#include <cerrno>
#include <type_traits>
#include <utility>

#define ORVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace orvex {

// Calls `f(args...)` and returns its result.  Inside the library only an
// allocation throws, so an exception means that memory ran out: errno is
// set to ENOMEM and the result is `fallback`, or, when `fallback` is a
// function, what it returns (it reports the failure: a log line, an event).
template <typename Fallback, typename F, typename... Args>
std::invoke_result_t<F, Args...> exported(Fallback &&fallback, F &&f, Args &&...args) noexcept
{
    try {
        return std::forward<F>(f)(std::forward<Args>(args)...);
    } catch (...) {
        errno = ENOMEM;
        if constexpr (std::is_invocable_v<Fallback>)
            return fallback();
        else
            return fallback;
    }
}

} // namespace orvex

#endif
