// main.cpp - ui-util, the admin tool of liborvex-ui-util: its table of
// command families and the entry point.
#include "families.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace orvex::tool {

const Command &root_command()
{
    static const Command families[] = {lockout_family(), access_command(), perms_command(), demo_command()};
    static const Command root{
        "ui-util", "COMMAND [ARGS...]",
        "The admin tool of liborvex-ui-util: look at and act on the lock-out store,\n"
        "and see a user's login window and permissions.",
        "Errors go to standard error; exit status 0 on success, 1 on failure,\n"
        "2 for a usage error (a command that answers a question, such as access,\n"
        "says in its help what its statuses mean).  The library's events go to\n"
        "the system log, and its messages of severity err or worse are also\n"
        "shown on standard error.",
        {}, 0, 0, nullptr, families};
    return root;
}

} // namespace orvex::tool

int main(int argc, char **argv)
{
    try {
        return orvex::tool::dispatch(orvex::tool::root_command(), std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ui-util: %s\n", e.what());
        return orvex::tool::kExitFailed;
    }
}
