// login_class.h - the owner of an open login class (closed with
// login_close), and its capability texts, which belong to the class and
// are never freed here.  Shared by the access-time decision and the
// permission code.
#ifndef ORVEX_UI_UTIL_LOGIN_CLASS_H
#define ORVEX_UI_UTIL_LOGIN_CLASS_H

#include "platform/login_cap.h"

#include <memory>

namespace orvex {

struct LoginClose {
    void operator()(login_cap_t *lc) const noexcept { login_close(lc); }
};
using LoginClass = std::unique_ptr<login_cap_t, LoginClose>;

// The text capability `cap` of an open class, or null when it has none.
// The text lives as long as the class is open.
inline const char *cap_text(const LoginClass &lc, const char *cap) noexcept
{
    return login_getcapstr(lc.get(), cap, nullptr, nullptr);
}

} // namespace orvex

#endif
