// user_perms_fuzz.cpp - the readers of a management process's permission
// file and environment file, reached through ddl_user_has_perm.
//
// Input: the permission file's content, a NUL, then the environment file's
// content.  The hooks "get_perm_file" and "get_env_file" name the two
// files; the password file holds two accounts, "viewer" of a class that
// grants view and "plain" of a class that grants nothing.
//
// First the test runs over both files as given: it must answer 0 or 1.
// Then, with an empty permission file (no remote grant), the answer for
// "plain" asking for view tells whose class was used: it must be 1 exactly
// when the last "local-user" line of the environment file names "viewer".
// Lines are read whole, as C texts (up to a NUL).
#include "fuzz_store.h"
#include "orvex-ui-util.h"
#include "platform/platform_hook.h"
#include "sandbox.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace orvex::fuzz;

namespace {

constexpr char kPermFile[] = "/var/db/fuzz-perm-file";
constexpr char kEnvFile[] = "/var/db/fuzz-env-file";

int give_path(const platform_hook_arg_t *args, void *context)
{
    for (const platform_hook_arg_t *a = args; a->pha_type != PH_TYPE_END; ++a)
        if (a->pha_type == PH_TYPE_POINTER && std::strcmp(a->pha_name, "path") == 0)
            *reinterpret_cast<const char **>(a->pha_value) = static_cast<const char *>(context);
    return 0;
}

// The local user that the environment file names, if any.
std::optional<std::string> local_user(std::string_view env)
{
    std::optional<std::string> name;
    for (std::string_view line : whole_lines(env)) {
        line = line.substr(0, line.find('\0'));
        if (!line.starts_with("local-user"))
            continue;
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(blank + 1);
        rest.remove_prefix(std::min(rest.find_first_not_of('\n'), rest.size()));
        if (rest.empty())
            continue;
        name = std::string(rest.substr(0, rest.find('\n')));
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    if (!orvex::sandbox::write_etc("master.passwd", "viewer:*:1001:1001:viewers:0:0:V:/:/bin/sh\n"
                                                    "plain:*:1002:1002:plain:0:0:P:/:/bin/sh\n") ||
        !orvex::sandbox::write_etc("login.conf", "default:\\\n\t:perm=:\n"
                                                 "viewers:\\\n\t:perm=view:\n"
                                                 "plain:\\\n\t:perm=:\n") ||
        platform_hook_install("get_perm_file", give_path, const_cast<char *>(kPermFile)) != 0 ||
        platform_hook_install("get_env_file", give_path, const_cast<char *>(kEnvFile)) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view perm = input.substr(0, nul);
    const std::string_view env = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    write_file(kPermFile, perm);
    write_file(kEnvFile, env);
    const int any = ddl_user_has_perm("plain", 7, "view configure");
    FUZZ_CHECK(any == 0 || any == 1, "ddl_user_has_perm's answer", input, "0 or 1", std::to_string(any));

    write_file(kPermFile, "");
    const std::optional<std::string> user = local_user(env);
    const int expected = user && *user == "viewer" ? 1 : 0;
    const int rc = ddl_user_has_perm("plain", 7, "view");
    FUZZ_CHECK(rc == expected, "the local user of the environment file", env,
               user.value_or("<none>") + " -> " + std::to_string(expected), std::to_string(rc));
    return 0;
}
