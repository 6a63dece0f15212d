// login_class.h - owners of what the login-class library hands out: an
// open class (closed with login_close) and a capability text (released
// with free).  Shared by the access-time decision and the permission code.
#ifndef ORVEX_UI_UTIL_LOGIN_CLASS_H
#define ORVEX_UI_UTIL_LOGIN_CLASS_H

#include "platform/login_cap.h"

#include <cstdlib>
#include <memory>

namespace orvex {

struct LoginClose {
    void operator()(login_cap_t *lc) const noexcept { login_close(lc); }
};
using LoginClass = std::unique_ptr<login_cap_t, LoginClose>;

struct FreeText {
    void operator()(char *text) const noexcept { std::free(text); }
};
using CapText = std::unique_ptr<char, FreeText>;

// The text capability `cap` of an open class, or empty when it has none.
inline CapText cap_text(const LoginClass &lc, const char *cap) noexcept
{
    return CapText(login_getcapstr(lc.get(), cap, nullptr, nullptr));
}

} // namespace orvex

#endif
