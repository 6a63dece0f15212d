// main.cpp - ui-util, the admin tool of liborvex-ui-util: its table of
// command families, --version, the help command, and the entry point,
// which also makes sure that what was written to standard output arrived.
#include "families.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace orvex::tool {

namespace {

int run_help(const Invocation &inv) { return show_help(root_command(), inv.operands()); }

const Command &help_command()
{
    static const Command help{
        "help", "[COMMAND...]", "show the help of a command",
        "'ui-util help lockout check' is 'ui-util lockout check --help'.", {}, 0, 3, run_help};
    return help;
}

// Output that could not be written (a full disk, a closed pipe) is a
// failure: a script reading it would otherwise take a cut answer for a
// whole one.
int finish_output(int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout))
        return status;
    std::fprintf(stderr, "ui-util: cannot write to standard output: %s\n",
                 error ? std::strerror(error) : "write error");
    return status == kExitOk ? kExitFailed : status;
}

} // namespace

const Command &root_command()
{
    static const Command families[] = {lockout_family(), access_command(), perms_command(), demo_command(),
                                       help_command()};
    static const Command root{
        "ui-util", "COMMAND [ARGS...]",
        "The admin tool of liborvex-ui-util: look at and act on the lock-out store,\n"
        "and see a user's login window and permissions.",
        "Errors go to standard error; exit status 0 on success, 1 on failure,\n"
        "2 for a usage error (a command that answers a question, such as access,\n"
        "says in its help what its statuses mean).  The library's events go to\n"
        "the system log, and its messages of severity err or worse are also\n"
        "shown on standard error.  Every change of the store is also logged with\n"
        "the operator's identity.  'ui-util --version' shows the library's\n"
        "version record; the manual page is ui-util(8).",
        {}, 0, 0, nullptr, families};
    return root;
}

} // namespace orvex::tool

int main(int argc, char **argv)
{
    using namespace orvex::tool;
    int status;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && args[0] == "--version") {
            std::printf("%s\n", version_text().c_str());
            status = kExitOk;
        } else {
            status = dispatch(root_command(), args);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ui-util: %s\n", e.what());
        status = kExitFailed;
    }
    return finish_output(status);
}
