// user_name.cpp - the rule for the user names the lock-out is kept for.
#include "user_name.h"

namespace orvex::store {

std::string user_name_problem(std::string_view user)
{
    if (user.empty())
        return "the user name is empty";
    if (user.size() > kMaxUserName)
        return "the user name is longer than " + std::to_string(kMaxUserName) + " bytes";
    for (unsigned char c : user)
        if (c < 0x20 || c == 0x7f)
            return "the user name holds a control character";
    return {};
}

} // namespace orvex::store
