// perms.cpp - the perms command: a user's permission masks and the
// library's answer whether the user holds a permission.
//
// Every mask is the library's own computation, steered through the platform
// hooks: the library exports only the combined mask (ddl_user_req, local
// mask | remote mask of the management client's process) and the test
// (ddl_user_has_perm).  So
//   local    = ddl_user_req while no permission file is known (no hook
//              "get_perm_file" yet, and no management client);
//   remote   = ddl_user_req for the process while a hook "ddl_local_perms"
//              answers "no local permissions";
//   combined = local | remote, which is what ddl_user_req gives.
// The test (--has) is ddl_user_has_perm's, given that remote mask through
// the hook "ddl_remote_perms".
// Where a process's permission and environment files lie is up to the
// platform's hooks "get_perm_file" and "get_env_file"; --perm-file and
// --env-file install hooks that give these paths for the process --pid.
#include "account.h"
#include "families.h"
#include "orvex-ui-util.h"
#include "output.h"
#include "platform/ox_client.h"
#include "platform/platform_hook.h"
#include "platform/require.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvex::tool {

namespace {

constexpr int kExitNotHeld = 1;
constexpr int kExitCannotTell = 3;
constexpr int kExitUnknownUser = 3;

// ---- hooks ----------------------------------------------------------------------

// A hook installed for the length of a scope.  Removing it leaves no hook
// of that name: this platform installs none of its own, so none is lost.
class InstalledHook {
public:
    InstalledHook(const char *name, platform_hook_fn fn, void *context)
        : name_(name), installed_(platform_hook_install(name, fn, context) == 0)
    {
    }
    InstalledHook(const InstalledHook &) = delete;
    InstalledHook &operator=(const InstalledHook &) = delete;
    ~InstalledHook()
    {
        if (installed_)
            platform_hook_install(name_, nullptr, nullptr);
    }
    explicit operator bool() const { return installed_; }

private:
    const char *name_;
    bool installed_;
};

// The argument `name` of type `type` in a hook's list, or null.
const platform_hook_arg_t *argument(const platform_hook_arg_t *args, intptr_t type, std::string_view name)
{
    for (const platform_hook_arg_t *a = args; a->pha_type != PH_TYPE_END; ++a)
        if (a->pha_type == type && a->pha_name && a->pha_name == name)
            return a;
    return nullptr;
}

// "get_perm_file" and "get_env_file": the file of one process.
struct ProcessFile {
    int32_t pid;
    std::string path;
};

int give_process_file(const platform_hook_arg_t *args, void *context)
{
    const auto *file = static_cast<const ProcessFile *>(context);
    const platform_hook_arg_t *pid = argument(args, PH_TYPE_INT32, "pid");
    const platform_hook_arg_t *path = argument(args, PH_TYPE_POINTER, "path");
    if (!pid || !path || pid->pha_value != file->pid)
        return -1; // another process: its file is not known here
    *reinterpret_cast<const char **>(path->pha_value) = file->path.c_str();
    return 0;
}

// "ddl_local_perms": no local permissions, whoever the user.
int no_local_perms(const platform_hook_arg_t *args, void *)
{
    const platform_hook_arg_t *perm = argument(args, PH_TYPE_POINTER, "perm");
    if (!perm)
        return -1;
    *reinterpret_cast<uint64_t *>(perm->pha_value) = REQ_NONE;
    return 0;
}

// "ddl_remote_perms": a remote mask computed already (the context).
int known_remote_perms(const platform_hook_arg_t *args, void *context)
{
    const platform_hook_arg_t *perm = argument(args, PH_TYPE_POINTER, "perm");
    if (!perm)
        return -1;
    *reinterpret_cast<uint64_t *>(perm->pha_value) = *static_cast<const uint64_t *>(context);
    return 0;
}

// ---- showing masks ---------------------------------------------------------------

std::string hex(uint64_t mask)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016" PRIx64, mask);
    return buf;
}

std::vector<std::string> permission_names(uint64_t mask)
{
    std::string text(require_permbits_names(mask, nullptr, 0), '\0');
    require_permbits_names(mask, text.data(), text.size() + 1);
    std::vector<std::string> names;
    for (size_t start = 0; start < text.size();) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos)
            blank = text.size();
        names.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    return names;
}

std::string names_text(uint64_t mask)
{
    std::string text;
    for (const std::string &name : permission_names(mask))
        text += (text.empty() ? "" : " ") + name;
    require_init();
    if (mask & ~REQ_ALL_BIT)
        text += text.empty() ? "bits without a name" : " and bits without a name";
    return text.empty() ? "none" : text;
}

void mask_json(Json &j, const char *key, uint64_t mask)
{
    j.key(key).begin_object().key("mask").string(hex(mask)).key("permissions").begin_array();
    for (const std::string &name : permission_names(mask))
        j.string(name);
    j.end_array().end_object();
}

// ---- the command -------------------------------------------------------------------

// Why a file given on the command line cannot be read as the library will
// read it, or "".  The library takes a file it cannot read for no file,
// which would show "no grant" instead of the operator's mistake.
std::string file_problem(const std::string &path)
{
    struct stat st;
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 || stat(path.c_str(), &st) != 0)
        return "cannot read " + printable(path) + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "cannot read " + printable(path) + ": " + std::strerror(EISDIR);
    return {};
}

// The usage error for a --has text that names something else than
// permissions: the first word that is none, and the words that are.
std::string unknown_permission_message(const std::string &text)
{
    std::string bad;
    for (size_t at = 0; at < text.size() && bad.empty();) {
        const size_t start = text.find_first_not_of(" \t\n\v\f\r", at);
        if (start == std::string::npos)
            break;
        size_t stop = text.find_first_of(" \t\n\v\f\r", start);
        stop = stop == std::string::npos ? text.size() : stop;
        const std::string word = text.substr(start, stop - start);
        uint64_t mask = 0;
        if (require_set_permbits(word.c_str(), &mask) != 0)
            bad = word;
        at = stop;
    }
    require_init();
    std::string valid;
    for (const std::string &name : permission_names(REQ_ALL_BIT))
        valid += name + " ";
    return "--has: '" + printable(bad.empty() ? text : bad) + "' is not a permission; the permissions are: " +
           valid + "all";
}

struct Request {
    const std::string *user;
    int32_t pid;
    const std::string *perm_file, *env_file, *has;
};

// The command line's request; nullopt once a usage error or a failure has
// been reported (`status` then holds the exit status).
std::optional<Request> read_request(const Invocation &inv, int &status)
{
    status = kExitUsage;
    Request r{user_operand(inv), 0, inv.value("perm-file"), inv.value("env-file"), inv.value("has")};
    if (!r.user)
        return std::nullopt;
    auto pid = inv.integer_option("pid", 0, 0, INT32_MAX);
    if (!pid)
        return std::nullopt;
    r.pid = static_cast<int32_t>(*pid);
    if (r.has) {
        uint64_t requested = 0;
        if (require_set_permbits(r.has->c_str(), &requested) != 0) {
            inv.usage_error(unknown_permission_message(*r.has));
            return std::nullopt;
        }
        if (requested == 0) {
            inv.usage_error("--has needs at least one permission name");
            return std::nullopt;
        }
    }
    for (const std::string *file : {r.perm_file, r.env_file}) {
        if (!file)
            continue;
        if (file->empty()) {
            inv.usage_error("a file option needs a path");
            return std::nullopt;
        }
        if (std::string p = file_problem(*file); !p.empty()) {
            status = inv.failure(p, kExitCannotTell);
            return std::nullopt;
        }
    }
    Account account = find_account(*r.user);
    if (!account.entry && !account.problem.empty()) {
        status = inv.failure("cannot read the password database: " + account.problem, kExitCannotTell);
        return std::nullopt;
    }
    // A user known only to a remote authorization server has no account
    // here but may hold a process's grant: with --pid that is the question.
    if (!account.entry && !inv.has("pid")) {
        status = inv.failure(printable(*r.user) + " is not in the password database (give --pid PID for the grant "
                                                  "of a management process)",
                             kExitUnknownUser);
        return std::nullopt;
    }
    return r;
}

int run_perms(const Invocation &inv)
{
    int status;
    std::optional<Request> r = read_request(inv, status);
    if (!r)
        return status;
    const char *user = r->user->c_str();

    // Null for an account that does not exist or has expired; copied, as
    // the next lookup overwrites it.
    const char *class_name = ddl_user_class(user);
    const std::optional<std::string> klass = class_name ? std::optional<std::string>(class_name) : std::nullopt;

    // Before any hook is installed: the remote mask is REQ_NONE exactly.
    const uint64_t local = ddl_user_req(user);

    ProcessFile perm_file{r->pid, r->perm_file ? *r->perm_file : ""};
    ProcessFile env_file{r->pid, r->env_file ? *r->env_file : ""};
    std::optional<InstalledHook> perm_hook, env_hook;
    if (r->perm_file)
        perm_hook.emplace("get_perm_file", give_process_file, &perm_file);
    if (r->env_file)
        env_hook.emplace("get_env_file", give_process_file, &env_file);
    if ((perm_hook && !*perm_hook) || (env_hook && !*env_hook))
        return inv.failure("out of memory", kExitCannotTell);

    uint64_t remote;
    {
        InstalledHook nothing_local("ddl_local_perms", no_local_perms, nullptr);
        if (!nothing_local)
            return inv.failure("out of memory", kExitCannotTell);
        const int32_t served = ox_client_data.oc_pid;
        ox_client_data.oc_pid = r->pid;
        remote = ddl_user_req(user);
        ox_client_data.oc_pid = served;
    }
    const uint64_t combined = local | remote;

    // The test reads the permission file no second time: its remote mask is
    // the one just shown, so the answer always agrees with the masks, and
    // the file's events are not logged twice.
    bool held = false;
    if (r->has) {
        InstalledHook known_remote("ddl_remote_perms", known_remote_perms, &remote);
        if (!known_remote)
            return inv.failure("out of memory", kExitCannotTell);
        held = ddl_user_has_perm(user, r->pid, r->has->c_str()) == 1;
    }

    if (inv.has("json")) {
        Json j;
        j.begin_object().key("user").string(*r->user).key("class");
        if (klass)
            j.string(*klass);
        else
            j.null();
        j.key("pid").number(r->pid);
        mask_json(j, "local", local);
        mask_json(j, "remote", remote);
        mask_json(j, "combined", combined);
        if (r->has)
            j.key("has").begin_object().key("permissions").string(*r->has).key("held").boolean(held).end_object();
        say(j.end_object().text());
    } else {
        std::string account = !klass          ? "no account, or an expired one"
                              : klass->empty() ? "the account names no class"
                                               : "class " + printable(*klass);
        say("user      " + printable(*r->user) + " (" + account + ")");
        say("process   " + std::to_string(r->pid));
        say("local     " + hex(local) + "  " + names_text(local));
        say("remote    " + hex(remote) + "  " + names_text(remote));
        say("combined  " + hex(combined) + "  " + names_text(combined));
        if (r->has)
            say("has       " + printable(*r->has) + ": " + (held ? "yes" : "no"));
    }
    return r->has && !held ? kExitNotHeld : kExitOk;
}

const Option kOptions[] = {
    {"pid", "PID", "the management process whose grant counts (default 0, none)"},
    {"has", "PERMISSIONS", "answer whether USER holds every one of these permissions"},
    {"perm-file", "PATH", "the permission file of process PID"},
    {"env-file", "PATH", "the environment file of process PID"},
    {"json", nullptr, "print JSON instead of text"},
};

} // namespace

const Command &perms_command()
{
    static const Command perms{
        "perms", "USER [--pid PID] [--has PERMISSIONS] [--perm-file PATH] [--env-file PATH] [--json]",
        "USER's permission masks, and whether USER holds a permission",
        "Shows three masks, in hexadecimal and as permission names: local, from the\n"
        "login class of USER's account (none for an unknown or expired account);\n"
        "remote, from the grant in the permission file of the management process\n"
        "PID; and combined, the two together, as ddl_user_req gives them.  Where a\n"
        "process's files lie is the platform's business (its hooks \"get_perm_file\"\n"
        "and \"get_env_file\"); --perm-file and --env-file say it for process PID.\n"
        "\n"
        "--has asks as the management daemon asks (ddl_user_has_perm): the remote\n"
        "mask alone, or else the local mask alone, must hold every permission named;\n"
        "a \"local-user\" line of the environment file names the account whose class\n"
        "counts then.  PERMISSIONS are names separated by blanks, as in\n"
        "\"view shell\"; 'all' stands for every permission.  With --json: {\"user\",\n"
        "\"class\", \"pid\", \"local\", \"remote\", \"combined\"} and with --has \"has\":\n"
        "{\"permissions\", \"held\"}; each mask is {\"mask\": \"0x...\", \"permissions\":\n"
        "[names]}.\n"
        "\n"
        "exit status: 0 success (with --has: held), 1 not held, 2 usage error,\n"
        "3 a file given or the password database cannot be read, or USER is not\n"
        "in the password database and no --pid is given",
        kOptions, 1, 1, run_perms};
    return perms;
}

} // namespace orvex::tool
