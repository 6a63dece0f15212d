// login_lock_names.cpp - the exported encoder and decoder of the store's
// keys, over the codec of the store (login_lock_codec.h).
#include "export.h"
#include "login_lock_codec.h"
#include "orvex-ui-util.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

using namespace orvex::store;

namespace {

// A null name or key gives the empty text.
void get_hexuser(char *dst, const char *user)
{
    if (!user) {
        dst[0] = '\0';
        return;
    }
    std::string key = encode_user(user);
    std::memcpy(dst, key.c_str(), key.size() + 1);
}

void get_user(char *dst, const char *hexuser)
{
    if (!hexuser) {
        dst[0] = '\0';
        return;
    }
    std::string name;
    decode_user(std::string_view(hexuser, strnlen(hexuser, kDecodeMax)), name);
    std::memcpy(dst, name.c_str(), name.size() + 1);
}

} // namespace

// No destination: nothing to write into.
ORVEX_EXPORT void login_lock_get_hexuser(char *dst, const char *user) noexcept
{
    if (!dst) {
        errno = EINVAL;
        return;
    }
    orvex::exported([&] { dst[0] = '\0'; }, get_hexuser, dst, user);
}

ORVEX_EXPORT void login_lock_get_user(char *dst, const char *hexuser) noexcept
{
    if (!dst) {
        errno = EINVAL;
        return;
    }
    orvex::exported([&] { dst[0] = '\0'; }, get_user, dst, hexuser);
}
