// user_name.h - which user names the lock-out is kept for: the one rule
// that the PAM module applies before it counts a login and the tool
// before it names a user to the store, so that both count the same names.
#ifndef ORVEX_STORE_USER_NAME_H
#define ORVEX_STORE_USER_NAME_H

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::store {

// The longest name kept: a lock record holds 64 bytes of it, so a longer
// one could share its lock with another name of the same first 64 bytes.
inline constexpr size_t kMaxUserName = 64;

// Why `user` is no name the lock-out is kept for (empty, longer than
// kMaxUserName bytes, holding a control byte), or "" when it is one.
std::string user_name_problem(std::string_view user);

} // namespace orvex::store

#endif
