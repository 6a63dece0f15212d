// permission_masks.cpp - permission masks: of a login class, of a local
// user, of a management process's remote grant, and the test of a
// requested permission against them (the names and bits themselves are the
// platform's: platform/require.h).
//
// Every computation is first offered to a platform hook of its name; a hook
// that reports found decides.  Everything fails closed: what cannot be
// determined grants nothing (REQ_NONE, or the all-zero class mask where a
// class is unknown).
//
// The password lookup runs between priv_raise() and priv_lower().  A
// process that cannot lower its privileges again must not go on, so a
// failed priv_lower() stops it through __assert().
#include "events.h"
#include "export.h"
#include "login_class.h"
#include "line_reader.h"
#include "orvex-ui-util.h"
#include "platform/assert.h"
#include "platform/ox_client.h"
#include "platform/platform_hook.h"
#include "platform/priv.h"
#include "platform/pwd.h"
#include "platform/require.h"
#include "platform/trace.h"
#include "sys_io.h"
#include "unique_fd.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvex::perms {

namespace {

// Where the stops on a failed priv_lower() say they are; the system's
// crash reports are matched against these.
constexpr const char kSourceFile[] = "../../../../../../src/ui/lib/liborvex-ui-util/require";
constexpr int kUserClassLine = 346;
constexpr int kLocalPermsLine = 230;

constexpr const char kAllLogin[] = "all-login";

// Reads one of the masks that the permission-bit library prepares: every
// read comes right after require_init(), however often it has run.
uint64_t prepared(const uint64_t &mask) noexcept
{
    require_init();
    return mask;
}

void trace_user(const char *format, const char *user) noexcept
{
    if (ddl_debug & DDL_DEBUG_AUTH)
        ox_traceout("auth", format, user);
}

// Raised privileges, lowered when the object goes (or earlier, by
// lower()).  A lowering that fails stops the process where it was raised.
class RaisedPrivilege {
public:
    static std::optional<RaisedPrivilege> raise(const char *function, int line) noexcept
    {
        if (!priv_raise())
            return std::nullopt;
        return RaisedPrivilege(function, line);
    }
    RaisedPrivilege(RaisedPrivilege &&other) noexcept
        : function_(other.function_), line_(other.line_), held_(std::exchange(other.held_, false))
    {
    }
    RaisedPrivilege(const RaisedPrivilege &) = delete;
    RaisedPrivilege &operator=(const RaisedPrivilege &) = delete;
    RaisedPrivilege &operator=(RaisedPrivilege &&) = delete;
    ~RaisedPrivilege() { lower(); }

    void lower() noexcept
    {
        if (std::exchange(held_, false) && !priv_lower())
            __assert(function_, kSourceFile, line_, "priv_lower()");
    }

private:
    RaisedPrivilege(const char *function, int line) noexcept : function_(function), line_(line) {}

    const char *function_;
    int line_;
    bool held_ = true;
};

// The password entry of a local account that may log in now: null when
// privileges cannot be raised, when there is no such account (traced
// "invalid user") or when it has expired (traced "expired user").  An
// expiry time of 0 never expires; otherwise the account is expired from
// that second on.  `function` and `line` name the caller for the stop on a
// failed lowering.
struct passwd *find_account(const char *user, const char *function, int line) noexcept
{
    struct passwd *pw;
    {
        std::optional<RaisedPrivilege> raised = RaisedPrivilege::raise(function, line);
        if (!raised)
            return nullptr;
        pw = getpwnam(user);
        endpwent();
        raised->lower();
    }
    if (!pw) {
        trace_user("ddl: user: %s: invalid user", user);
        return nullptr;
    }
    if (pw->pw_expire != 0 && std::time(nullptr) >= pw->pw_expire) {
        trace_user("ddl: user: %s: expired user", user);
        return nullptr;
    }
    return pw;
}

void update_permbits(uint64_t &mask, bool allow) noexcept
{
    if (mask & require_all_view)
        mask |= prepared(REQ_CONFIG_BIT);
    if (mask & require_all_control)
        mask |= prepared(REQ_CONFIG_CONTROL_BIT);
    if (!(mask & prepared(REQ_CONFIG_CONTROL_BIT)) && allow)
        mask |= prepared(REQ_CONFIG_CONTROL_BIT);
}

uint64_t class_mask(const char *klass) noexcept
{
    uint64_t mask = 0;
    int found = 0;
    platform_hook_vcall("ddl_class_req", 1, PH_TYPE_POINTER, "perm", &mask, &found);
    if (found)
        return mask;
    mask = 0;
    if (!klass)
        return mask;
    if (std::strcmp(klass, kAllLogin) == 0)
        return prepared(REQ_ALL_BIT);

    // An unknown class opens as "default"; that is not the class asked for.
    LoginClass lc(login_getclass(klass));
    if (!lc || !lc->lc_class || std::strcmp(lc->lc_class, klass) != 0)
        return mask;
    if (const char *perm = cap_text(lc, "perm")) {
        uint64_t converted = 0;
        if (require_set_permbits(perm, &converted) == 0)
            mask = converted;
    }
    update_permbits(mask, cap_text(lc, "configure.allow") != nullptr);
    update_permbits(mask, cap_text(lc, "configure.allow.0") != nullptr);
    return mask;
}

uint64_t local_perms(const char *user) noexcept
{
    uint64_t mask = REQ_NONE;
    int found = 0;
    platform_hook_vcall("ddl_local_perms", 2, PH_TYPE_POINTER, "user", user, PH_TYPE_POINTER, "perm", &mask,
                        &found);
    if (found)
        return mask;
    if (!user)
        return REQ_NONE;
    struct passwd *pw = find_account(user, "ddl_local_perms", kLocalPermsLine);
    if (!pw)
        return REQ_NONE;
    mask = class_mask(pw->pw_class);
    event::perms_debug(event::kPermsDebugLocal, "ddl_local_perms", "Local permbits", mask);
    return mask;
}

// The path that the hook `name` ("get_perm_file", "get_env_file") gives
// for process `pid`, or null when the hook is absent, fails or gives none.
const char *process_file(const char *name, int32_t pid) noexcept
{
    const char *path = nullptr;
    int found = 0;
    platform_hook_arg_t args[] = {
        {PH_TYPE_INT32, "pid", pid, 0},
        {PH_TYPE_POINTER, "path", reinterpret_cast<intptr_t>(&path), 0},
        {PH_TYPE_END, nullptr, 0, 0},
    };
    if (platform_hook_call(name, args, &found) != 0 || !found)
        return nullptr;
    return path;
}

// A file read line by line, each line whole however long it is.  Reading
// in fixed pieces would let the middle of a long line pass for a line of
// its own: text relayed inside a grant line could then begin a forged
// "user-permissions" line, and a long "local-user" name would be cut to a
// prefix that may name another account.
class LineFile {
public:
    explicit LineFile(const char *path) noexcept : fd_(sys::open(path, O_RDONLY, 0)), reader_(fd_.get()) {}
    bool is_open() const noexcept { return static_cast<bool>(fd_); }
    // The next line as C text: up to its first NUL, newline kept.
    bool next(std::string_view &line)
    {
        if (!reader_.next(line))
            return false;
        line = line.substr(0, line.find('\0'));
        return true;
    }
    bool failed() const noexcept { return reader_.error(); }

private:
    UniqueFd fd_;
    LineReader reader_;
};

// The permission text of a "user-permissions" line: what lies between its
// first and its last double quote (and may hold quotes itself).  Nothing
// when the line has fewer than two.
std::optional<std::string_view> granted_text(std::string_view line)
{
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string_view::npos || first == last)
        return std::nullopt;
    return line.substr(first + 1, last - first - 1);
}

uint64_t remote_perms(int32_t pid)
{
    uint64_t result = REQ_NONE;
    uint64_t hooked = REQ_NONE;
    int found = 0;
    platform_hook_vcall("ddl_remote_perms", 1, PH_TYPE_POINTER, "perm", &hooked, &found);
    if (found)
        return hooked;

    const char *path = process_file("get_perm_file", pid);
    if (!path)
        return REQ_NONE;
    LineFile file(path);
    if (!file.is_open())
        return REQ_NONE;
    bool allow_configuration = false;
    std::string_view line;
    while (file.next(line)) {
        if (line.starts_with("user-permissions")) {
            std::optional<std::string_view> text = granted_text(line);
            if (!text)
                continue;
            std::string names(*text);
            const char *invalid = nullptr;
            uint64_t converted = 0;
            if (require_get_permbits(names.c_str(), &invalid, &converted) <= 0)
                continue;
            if (invalid)
                event::invalid_remote_permission(invalid);
            result = converted;
        } else if (line.starts_with("allow-configuration")) {
            allow_configuration = true;
        }
    }
    // A grant that could not be read to its end is no grant.
    if (file.failed())
        return REQ_NONE;
    update_permbits(result, allow_configuration);
    event::perms_debug(event::kPermsDebugRemote, "ddl_remote_perms", "Remote permbits", result);
    return result;
}

// The local user name of a "local-user" line: after the line's first blank
// up to its newline, blanks included; nothing when the line has no blank or
// nothing but newlines after it.
std::optional<std::string> local_user_of(std::string_view line)
{
    if (!line.starts_with("local-user"))
        return std::nullopt;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    size_t start = blank + 1;
    while (start < line.size() && line[start] == '\n')
        ++start;
    if (start == line.size())
        return std::nullopt;
    size_t newline = line.find('\n', start);
    return std::string(line.substr(start, newline == std::string_view::npos ? newline : newline - start));
}

enum class EnvRead { ok, failed };

// The local user that the process's environment file names (the last
// "local-user" line that yields one), left empty when there is none.
EnvRead env_local_user(int32_t pid, std::optional<std::string> &name)
{
    const char *path = process_file("get_env_file", pid);
    if (!path)
        return EnvRead::ok;
    LineFile file(path);
    if (!file.is_open())
        return EnvRead::ok;
    std::string_view line;
    while (file.next(line))
        if (std::optional<std::string> user = local_user_of(line))
            name = std::move(user);
    return file.failed() ? EnvRead::failed : EnvRead::ok;
}

int has_perm(const char *user, int32_t pid, const char *perm)
{
    uint64_t requested = 0;
    require_set_permbits(perm, &requested);
    if (requested == 0)
        return 0;
    if ((remote_perms(pid) & requested) == requested)
        return 1;
    std::optional<std::string> local_user;
    // An environment file that breaks off while it is read may have lost
    // the line that names the local user: no answer can be trusted then.
    if (env_local_user(pid, local_user) == EnvRead::failed)
        return 0;
    uint64_t local = local_perms(local_user ? local_user->c_str() : user);
    return (local & requested) == requested ? 1 : 0;
}

// The local grant, then the remote one of the management client.
uint64_t user_req(const char *user)
{
    uint64_t local = local_perms(user);
    return local | remote_perms(ox_client_data.oc_pid);
}

} // namespace

} // namespace orvex::perms

using namespace orvex::perms;

// A null argument that the answer needs fails closed, with errno EINVAL: no
// bit granted, nothing changed.  The hooks are asked first all the same,
// as they are not told the argument.
ORVEX_EXPORT uint64_t ddl_class_req(const char *login_class) noexcept
{
    const uint64_t mask = class_mask(login_class);
    if (!login_class)
        errno = EINVAL;
    return mask;
}

ORVEX_EXPORT void ddl_update_permbits(uint64_t *mask, const char *allow) noexcept
{
    if (!mask) {
        errno = EINVAL;
        return;
    }
    update_permbits(*mask, allow != nullptr);
}

ORVEX_EXPORT const char *ddl_user_class(const char *user) noexcept
{
    // The hook answers without a found flag; a class name that it leaves in
    // its output is the answer, as every other hook's answer is.
    const char *hooked = nullptr;
    platform_hook_vcall("ddl_user_class", 1, PH_TYPE_POINTER, "login_class", &hooked, static_cast<int *>(nullptr));
    if (hooked)
        return hooked;
    if (!user) {
        errno = EINVAL;
        return nullptr;
    }
    struct passwd *pw = find_account(user, "ddl_user_class", kUserClassLine);
    return pw ? pw->pw_class : nullptr;
}

ORVEX_EXPORT uint64_t ddl_user_req(const char *user) noexcept { return orvex::exported(REQ_NONE, user_req, user); }

ORVEX_EXPORT int ddl_user_has_perm(const char *user, int32_t pid, const char *perm) noexcept
{
    if (!perm) {
        errno = EINVAL; // names no permission: nothing is read
        return 0;
    }
    return orvex::exported(0, has_perm, user, pid, perm);
}
