// require_test.cpp - permission masks of classes, local users and remote
// grants, the permission test, their hooks, events and trace lines.
//
// The test program defines priv_raise() and priv_lower() itself, so that a
// test can make them fail; they count raises instead of changing ids.
#include "orvex-ui-util.h"
#include "platform/ox_client.h"
#include "platform/platform_hook.h"
#include "platform/priv.h"
#include "platform/require.h"
#include "platform/trace.h"
#include "store_fixture.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Checks how login classes, accounts, hooks and remote files become permission masks, and how a
// request is tested against them. `Perms` writes the class and account files, captures the trace
// stream and resets `priv` before a test. The replaced `priv_raise` and `priv_lower` share `priv`
// with the tests, which use it to inject failures and to see whether an account lookup took place;
// teardown demands that raises and lowers balance. Hooks are held by `ScopedHook` or `FileHook`
// and leave the registry with their scope. Logged events are read back through `events()`.
struct PrivState {
    bool fail_raise = false;
    bool fail_lower = false;
    int depth = 0;  // raised and not yet lowered
    int raises = 0;
} priv;

} // namespace

extern "C" int priv_raise(void)
{
    // A refused raise leaves both counters alone, so a caller that rightly skips the lowering
    // still ends with depth 0.
    if (priv.fail_raise)
        return 0;
    ++priv.depth;
    ++priv.raises;
    return 1;
}

extern "C" int priv_lower(void)
{
    // Depth stays up on a refused lowering, because the privileges are still raised.
    if (priv.fail_lower)
        return 0;
    --priv.depth;
    return 1;
}

namespace {

using orvex::sandbox::remove_etc;
using orvex::sandbox::write_etc;
using orvex::test::events;
using orvex::test::set_time;
using orvex::test::write_file;

// The classes each isolate one rule. `builders` has a name that strict conversion rejects but also
// a `configure.allow`, `allow0` has only the numbered key, and `nothing` has no capability at all.
// `default` serves accounts whose class is empty.
const char kLoginConf[] = "default:perm=view:\n"
                          "staff:perm=view view-configuration:\n"
                          "operators:perm=control clear:\n"
                          "builders:perm=view bogus:configure.allow=.*:\n"
                          "nothing:\n"
                          "allow0:configure.allow.0=x:\n"
                          "shellonly:perm=shell:\n"
                          "superuser:perm=all:\n";

// The fifth field is the class and the seventh the expiry time: bob has no class and carol expires
// at 2000000000. The two operator accounts differ only in the 21st character, and the shorter name
// has all permissions, so cutting the longer name would show up as a grant.
const char kMasterPasswd[] = "alice:*:1001:1001:staff:0:0::/home/alice:/bin/sh\n"
                             "bob:*:1002:1002::0:0::/home/bob:/bin/sh\n"
                             "carol:*:1003:1003:operators:0:2000000000::/home/carol:/bin/sh\n"
                             "dave:*:1004:1004:shellonly:0:0::/home/dave:/bin/sh\n"
                             "operator-account-nam:*:1005:1005:superuser:0:0::/:/bin/sh\n"
                             "operator-account-name:*:1006:1006:nothing:0:0::/:/bin/sh\n";

// Expected masks go through the strict conversion, so a misspelt name in a table fails the test
// instead of silently lowering the expectation.
uint64_t bits(const char *names)
{
    uint64_t mask = 0;
    EXPECT_EQ(require_set_permbits(names, &mask), 0) << names;
    return mask;
}

// Gives masks the same form as in the logged events, and makes mismatches readable. The cast
// matches the argument to `%llx` whatever type `uint64_t` is.
std::string hex(uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A hook installed for the lifetime of the object.
using HookFn = std::function<int(const platform_hook_arg_t *)>;
// Ties a registry entry to a scope. Only one object per hook name may be alive at a time, since
// the destructor removes the entry and does not restore an earlier one. The name is kept as a
// pointer and must outlive the object.
class ScopedHook {
public:
    // The callable sits on the heap, so the address given to the registry as context stays fixed.
    ScopedHook(const char *name, HookFn fn) : name_(name), fn_(std::make_unique<HookFn>(std::move(fn)))
    {
        platform_hook_install(name_, &ScopedHook::call, fn_.get());
    }
    // The destructor body runs before the members are destroyed, so the registry drops its pointer
    // before the callable is freed.
    ~ScopedHook() { platform_hook_install(name_, nullptr, nullptr); }

private:
    // The registry takes a plain function pointer; this one recovers the callable from the context
    // and forwards the list.
    static int call(const platform_hook_arg_t *args, void *context) { return (*static_cast<HookFn *>(context))(args); }
    const char *name_;
    std::unique_ptr<HookFn> fn_;
};

// Returns the first entry with that name, or null when the end entry is reached. The list must be
// terminated.
const platform_hook_arg_t *arg(const platform_hook_arg_t *args, const std::string &name)
{
    for (; args->pha_type != PH_TYPE_END; ++args)
        if (name == args->pha_name)
            return args;
    return nullptr;
}

// Gives the address a hook should write its answer to, or null if the argument is absent. `T` must
// be the type the caller really passed, because nothing checks it. Hooks that dereference the
// result directly rely on the argument being there.
template <typename T> T *out(const platform_hook_arg_t *args, const char *name)
{
    const platform_hook_arg_t *a = arg(args, name);
    return a ? reinterpret_cast<T *>(a->pha_value) : nullptr;
}

// A "get_perm_file" or "get_env_file" hook: gives `path` (null: none) with
// result `rc`, and records the process ids it was asked for.
struct FileHook {
    // The callback keeps `this` in order to record ids, so the object has to stay where it was
    // constructed.
    FileHook(const char *name, const char *path, int rc = 0)
        : hook(name, [this, path, rc](const platform_hook_arg_t *args) {
              const platform_hook_arg_t *pid = arg(args, "pid");
              // A missing `pid`, or one of another type, is recorded as -999, so the comparison of
              // ids fails instead of the hook crashing.
              pids.push_back(pid && pid->pha_type == PH_TYPE_INT32 ? static_cast<int>(pid->pha_value) : -999);
              // The path is stored even when `rc` reports failure. A caller that ignored the
              // result would then read the file, which the failing-hook rows can detect.
              if (const char **p = out<const char *>(args, "path"))
                  *p = path;
              return rc;
          })
    {
    }
    // Declared before `hook`, so the vector exists before the hook can be called and is destroyed
    // only after the hook is gone.
    std::vector<int> pids;
    ScopedHook hook;
};

constexpr const char *kPermFile = "/var/db/perm-file";
constexpr const char *kEnvFile = "/var/db/env-file";

class Perms : public orvex::test::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // A skipped base setup does not end this function, so it has to return by itself. `trace_`
        // then stays null, which the teardown allows for.
        if (IsSkipped())
            return;
        priv = PrivState{};
        ddl_debug = 0;
        ox_client_data.oc_pid = 0;
        trace_ = std::tmpfile();
        ASSERT_NE(trace_, nullptr);
        previous_trace_ = ox_trace_set_stream(trace_);
        ASSERT_TRUE(write_etc("login.conf", kLoginConf));
        ASSERT_TRUE(write_etc("master.passwd", kMasterPasswd));
        require_init();
    }
    void TearDown() override
    {
        if (trace_) {
            // The old destination is put back before the file is closed, so the trace facility is
            // not left with a closed stream.
            ox_trace_set_stream(previous_trace_);
            std::fclose(trace_);
        }
        ddl_debug = 0;
        remove_etc("login.conf");
        remove_etc("master.passwd");
        // Also holds for tests that make raising fail, since a refused raise does not count as
        // depth.
        EXPECT_EQ(priv.depth, 0) << "privileges left raised";
        SandboxTest::TearDown();
    }

    // Returns everything captured since the test began, not just the new lines. The flush and
    // rewind are needed to switch from writing to reading, and the final seek lets later trace
    // lines append after the text already there.
    std::string trace_text()
    {
        std::fflush(trace_);
        std::rewind(trace_);
        std::string text;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, trace_))
            text.append(buf, n);
        std::fseek(trace_, 0, SEEK_END);
        return text;
    }

    FILE *trace_ = nullptr;
    FILE *previous_trace_ = nullptr;
};

// ---- class masks and the implications between bits -----------------------

TEST_F(Perms, ClassMasks)
{
    // The wanted masks include implied bits. `staff` lists `view view-configuration`, and `view`
    // adds `configure`; `operators` lists `control clear`, and `control` adds `configure-control`.
    struct Case {
        const char *klass;
        uint64_t want;
    } cases[] = {
        {"all-login", REQ_ALL_BIT},  // not in the database: not consulted
        {"missing", 0},              // opens as "default", which was not asked for
        {"default", bits("view configure")},
        {"staff", bits("view view-configuration configure")},
        {"operators", bits("control clear configure-control")},
        {"builders", bits("configure-control")}, // perm does not convert; configure.allow
        {"allow0", bits("configure-control")},
        {"nothing", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(ddl_class_req(c.klass)), hex(c.want)) << c.klass;
    // The unknown name in the `builders` class is passed over without an event, unlike an unknown
    // name in a remote grant.
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, ClassHookTakesPrecedenceEvenOverAllLogin)
{
    // Keeps the value found in `perm` on entry, to show that the hook is given 0 and not a mask
    // already computed.
    std::vector<uint64_t> presets;
    ScopedHook hook("ddl_class_req", [&](const platform_hook_arg_t *args) {
        uint64_t *perm = out<uint64_t>(args, "perm");
        presets.push_back(*perm);
        *perm = 0x8000000000000001;
        return 0;
    });
    // `all-login` has a fixed answer that needs no database, yet the hook is asked before it. Bits
    // 63 and 0 both come back, so the value is not narrowed on the way.
    EXPECT_EQ(ddl_class_req("all-login"), 0x8000000000000001u);
    EXPECT_EQ(ddl_class_req("staff"), 0x8000000000000001u);
    EXPECT_EQ(presets, (std::vector<uint64_t>{0, 0}));
}

TEST_F(Perms, UpdatePermbits)
{
    // `view` and `admin` bring `configure`; `control` and `security-control` bring
    // `configure-control`; `shell` brings nothing. A non-null allow text adds `configure-control`
    // whatever the mask holds, so even mask 0 with an empty text gains it.
    struct Case {
        uint64_t mask;
        const char *allow;
        uint64_t want;
    } cases[] = {
        {bits("view control"), nullptr, bits("view control configure configure-control")},
        {bits("admin"), nullptr, bits("admin configure")},
        {bits("security-control"), nullptr, bits("security-control configure-control")},
        {bits("shell"), nullptr, bits("shell")},
        {bits("shell"), "x", bits("shell configure-control")},
        {0, "", bits("configure-control")}, // only whether the text is null matters
    };
    for (const Case &c : cases) {
        uint64_t mask = c.mask;
        ddl_update_permbits(&mask, c.allow);
        EXPECT_EQ(hex(mask), hex(c.want)) << hex(c.mask) << " " << (c.allow ? c.allow : "(null)");
    }
    // A null mask pointer has to be accepted; returning without a crash is the whole check.
    ddl_update_permbits(nullptr, "x");
}

// ---- the login class of a local account ----------------------------------

TEST_F(Perms, UserClass)
{
    EXPECT_STREQ(ddl_user_class("alice"), "staff");
    // Null stands for an account that cannot be used, so a valid account without a class must
    // return an empty string to be told apart.
    EXPECT_STREQ(ddl_user_class("bob"), ""); // an empty class is no null
    set_time(1999999999);
    EXPECT_STREQ(ddl_user_class("carol"), "operators");
    set_time(2000000000); // expired from its expiry second on
    EXPECT_EQ(ddl_user_class("carol"), nullptr);
    EXPECT_EQ(ddl_user_class("nosuchuser"), nullptr);
    // Five lookups were made, and each raised once, including those that ended in null.
    EXPECT_EQ(priv.raises, 5);
    EXPECT_EQ(trace_text(), ""); // the trace flag is off

    // Without raised privileges the account is not looked up, so even the valid user alice yields
    // null. The trace flag is set to show that this differs from an invalid user, which would
    // leave a line.
    priv.fail_raise = true;
    ddl_debug = DDL_DEBUG_AUTH;
    EXPECT_EQ(ddl_user_class("alice"), nullptr);
    EXPECT_EQ(ddl_user_class("nosuchuser"), nullptr);
    EXPECT_EQ(trace_text(), ""); // a failed raise is not traced
}

TEST_F(Perms, UserClassTakesTheHooksAnswer)
{
    // The hook receives the address of the result pointer. The user has no account, so the
    // returned class can only come from the hook.
    ScopedHook hook("ddl_user_class", [](const platform_hook_arg_t *args) {
        const char **klass = out<const char *>(args, "login_class");
        if (*klass == nullptr) // preset to null
            *klass = "from-hook";
        return 0;
    });
    EXPECT_STREQ(ddl_user_class("nosuchuser"), "from-hook");
}

TEST_F(Perms, TraceLinesOnlyWhileTheAuthFlagIsSet)
{
    set_time(2000000000);
    // The second row sets every flag except the auth one, so a test for any non-zero flag word
    // would fail it. In the third, two calls to `ddl_user_class` and two to `ddl_user_req` give
    // four lines, which shows that both paths trace the same reasons.
    struct Case {
        uint64_t flags;
        const char *want;
    } cases[] = {
        {0, ""},
        {~DDL_DEBUG_AUTH, ""},
        {DDL_DEBUG_AUTH,
         "auth: ddl: user: nosuchuser: invalid user\nauth: ddl: user: carol: expired user\n"
         "auth: ddl: user: nosuchuser: invalid user\nauth: ddl: user: carol: expired user\n"},
    };
    for (const Case &c : cases) {
        // The capture grows from row to row; its earlier length is used below to cut off what
        // previous rows wrote.
        std::string before = trace_text();
        ddl_debug = c.flags;
        ddl_user_class("nosuchuser");
        ddl_user_class("carol");
        EXPECT_EQ(ddl_user_req("nosuchuser"), REQ_NONE);
        EXPECT_EQ(ddl_user_req("carol"), REQ_NONE);
        EXPECT_EQ(trace_text().substr(before.size()), c.want) << hex(c.flags);
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, FailedLoweringStopsTheProcess)
{
    // The statement runs in a child process, so `fail_lower` stays false in the test program and
    // the second death test starts from a clean `priv`.
    EXPECT_DEATH(
        {
            priv.fail_lower = true;
            ddl_user_class("alice");
        },
        "Assertion failed: \\(priv_lower\\(\\)\\), function ddl_user_class, "
        "file \\.\\./\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/liborvex-ui-util/require, line 346\\.");
    // The assertion names `ddl_local_perms`, so the mask lookup raises and lowers for itself and
    // needs its own check of the lowering.
    EXPECT_DEATH(
        {
            priv.fail_lower = true;
            ddl_user_req("alice");
        },
        "Assertion failed: \\(priv_lower\\(\\)\\), function ddl_local_perms, "
        "file \\.\\./\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/liborvex-ui-util/require, line 230\\.");
}

// ---- local and combined masks --------------------------------------------

TEST_F(Perms, LocalMaskAndItsEvent)
{
    EXPECT_EQ(ddl_user_req("alice"), bits("view view-configuration configure"));
    ASSERT_EQ(events().size(), 1u); // no remote event without a permission file
    const orvex::test::Event &e = events()[0];
    EXPECT_EQ(e.priority, 7);
    EXPECT_EQ(e.tag, "UI_PERMS_DEBUG");
    // The event must use entry 7 of the library's tag table, which belongs to this message; the
    // remote warning further below uses entry 6.
    EXPECT_EQ(e.tags, errmsg_orvex_ui_util_tags[7]);
    // The logged mask is the class mask with its implied bits, not only the names written in the
    // class entry.
    EXPECT_EQ(e.args, (std::vector<std::string>{"ddl_local_perms", "Local permbits", hex(ddl_class_req("staff"))}));
    EXPECT_EQ(e.message, "UI_PERMS_DEBUG: ddl_local_perms: Local permbits: " + hex(ddl_class_req("staff")));

    // Unknown, expired and unraisable accounts get nothing and no event.
    events().clear();
    set_time(2000000000);
    EXPECT_EQ(ddl_user_req("nosuchuser"), REQ_NONE);
    EXPECT_EQ(ddl_user_req("carol"), REQ_NONE);
    // Raising fails for an account that is otherwise valid, so the empty mask comes from the
    // missing privileges alone.
    priv.fail_raise = true;
    EXPECT_EQ(ddl_user_req("alice"), REQ_NONE);
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, LocalMaskTravelsAsOne64BitArgument)
{
    // The value has bits 63, 32 and 2 set. If the mask were passed to the logger as 32 bits, the
    // event would show only 4 instead of 8000000100000004.
    ScopedHook hook("ddl_class_req", [](const platform_hook_arg_t *args) {
        *out<uint64_t>(args, "perm") = 0x8000000100000004;
        return 0;
    });
    EXPECT_EQ(ddl_user_req("alice"), 0x8000000100000004u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].args.at(2), "8000000100000004");
    EXPECT_EQ(events()[0].message, "UI_PERMS_DEBUG: ddl_local_perms: Local permbits: 8000000100000004");
}

TEST_F(Perms, LocalHookDecidesAndIsToldTheUser)
{
    std::vector<std::string> users;
    ScopedHook hook("ddl_local_perms", [&](const platform_hook_arg_t *args) {
        users.push_back(reinterpret_cast<const char *>(arg(args, "user")->pha_value));
        *out<uint64_t>(args, "perm") = 0x4000000000000000;
        return 0;
    });
    // The user has no account, and no raise is counted, so the hook's answer replaces the account
    // lookup entirely. The event belongs to the built-in calculation and is absent too.
    EXPECT_EQ(ddl_user_req("nosuchuser"), 0x4000000000000000u);
    EXPECT_EQ(users, std::vector<std::string>{"nosuchuser"});
    EXPECT_EQ(priv.raises, 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, CombinedMaskAsksForTheClientsProcessLocalFirst)
{
    write_file(kPermFile, "user-permissions \"shell\"\n");
    FileHook perm_file("get_perm_file", kPermFile);
    // `ddl_user_req` takes no process id; it passes this one on to the file hook.
    ox_client_data.oc_pid = 4321;
    // `shell` comes only from the remote file and the other three bits only from the class
    // `staff`, so the result is the union of both masks.
    EXPECT_EQ(ddl_user_req("alice"), bits("view view-configuration configure shell"));
    EXPECT_EQ(perm_file.pids, std::vector<int>{4321});
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].args.at(1), "Local permbits");
    EXPECT_EQ(events()[1].priority, 39);
    EXPECT_EQ(events()[1].args, (std::vector<std::string>{"ddl_remote_perms", "Remote permbits", hex(bits("shell"))}));

    // A user without an account gets the remote mask alone.
    events().clear();
    EXPECT_EQ(ddl_user_req("nosuchuser"), bits("shell"));
}

// ---- remote masks --------------------------------------------------------

TEST_F(Perms, RemoteMaskFromThePermissionFile)
{
    // The padding makes the text before the grant exactly 1023 characters long, which is what
    // `fgets` stores in 1024 bytes beside the terminator. A reader working in such pieces would
    // find `user-permissions` at the start of the next one.
    std::string forged = "message \"relayed text ";
    forged.resize(1023, 'x'); // a fixed 1024-byte line buffer would end a piece here...
    forged += "user-permissions \"all\"\n"; // ...and read this as a grant of its own
    // The 1100 blanks push `shell` past the first 1024 bytes, so a reader that cuts long lines
    // would lose it.
    std::string long_grant = "user-permissions \"view" + std::string(1100, ' ') + "shell\"\n";

    // A converting line replaces the mask so far, so `view` followed by `shell` leaves only
    // `shell`, without the `configure` that `view` implies. Empty quotes convert to 0 and replace
    // an earlier grant as well, while a line that does not convert leaves it standing. An unknown
    // name is dropped and reported, and the rest of its line still counts.
    struct Case {
        const char *name;
        std::string file;
        uint64_t want;
        std::vector<std::string> invalid;
    } cases[] = {
        {"the last converting line decides", "user-permissions \"view\"\nuser-permissions \"shell\"\n",
         bits("shell"), {}},
        {"one quote", "user-permissions \"shell\n", 0, {}},
        {"no quotes", "user-permissions shell\n", 0, {}},
        {"empty quotes", "user-permissions \"shell\"\nuser-permissions \"\"\n", 0, {}},
        {"invalid name still counts", "user-permissions \"view bogus\"\n", bits("view configure"), {"bogus"}},
        {"not converting is skipped", "user-permissions \"shell\"\nuser-permissions \"view\x01\"\n",
         bits("shell"), {}},
        {"must begin the line", " user-permissions \"shell\"\nxuser-permissions \"shell\"\n", 0, {}},
        {"allow-configuration", "allow-configuration-regexps \"interfaces .*\"\n", bits("configure-control"), {}},
        {"forged grant inside a long line", "user-permissions \"view\"\n" + forged, bits("view configure"), {}},
        {"long grant read whole", long_grant, bits("view shell configure"), {}},
        {"last line without newline", "user-permissions \"clear\"", bits("clear"), {}},
    };
    FileHook perm_file("get_perm_file", kPermFile);
    for (const Case &c : cases) {
        events().clear();
        write_file(kPermFile, c.file);
        // This user has no account, so the local share is empty and the result is the remote mask
        // alone.
        EXPECT_EQ(hex(ddl_user_req("nosuchuser")), hex(c.want)) << c.name;
        std::vector<std::string> invalid;
        for (const auto &e : events())
            if (e.tag == "UI_INVALID_REMOTE_PERMISSION") {
                EXPECT_EQ(e.priority, 35);
                EXPECT_EQ(e.tags, errmsg_orvex_ui_util_tags[6]);
                EXPECT_EQ(e.message, "UI_INVALID_REMOTE_PERMISSION: invalid permissions from authorization server: " +
                                         e.args.at(0));
                invalid.push_back(e.args.at(0));
            }
        EXPECT_EQ(invalid, c.invalid) << c.name;
        // The checks below call `back()`, which needs at least one event, so an empty list has to
        // stop the test.
        ASSERT_FALSE(events().empty()) << c.name;
        // The mask event follows the warnings about unknown names, and it is logged for a mask of
        // 0 too.
        EXPECT_EQ(events().back().priority, 39) << c.name;
        EXPECT_EQ(events().back().args.at(2), hex(c.want)) << c.name;
    }
}

TEST_F(Perms, RemoteMaskIsNoneWithoutAReadableFile)
{
    ::mkdir("/var/db/a-directory", 0700);
    // The directory is there for the last row: it can be opened for reading, but reading from it
    // fails.
    struct Case {
        const char *name;
        const char *path;
        int rc;
    } cases[] = {
        {"hook fails", kPermFile, 1},
        {"no path", nullptr, 0},
        {"no such file", "/var/db/none", 0},
        {"cannot be read", "/var/db/a-directory", 0},
    };
    // The file would grant `configure-control` if it were read, so the failing-hook row shows that
    // the hook's result is respected.
    write_file(kPermFile, "allow-configuration\n");
    EXPECT_EQ(ddl_user_req("nosuchuser"), REQ_NONE) << "no hook";
    for (const Case &c : cases) {
        FileHook perm_file("get_perm_file", c.path, c.rc);
        EXPECT_EQ(ddl_user_req("nosuchuser"), REQ_NONE) << c.name;
        EXPECT_EQ(perm_file.pids.size(), 1u) << c.name;
    }
    // A file that was read logs its mask even when that is 0; here no file was read, so nothing is
    // logged.
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, RemoteHookDecidesWithoutEvent)
{
    write_file(kPermFile, "user-permissions \"shell\"\n");
    FileHook perm_file("get_perm_file", kPermFile);
    std::vector<uint64_t> presets;
    ScopedHook hook("ddl_remote_perms", [&](const platform_hook_arg_t *args) {
        uint64_t *perm = out<uint64_t>(args, "perm");
        presets.push_back(*perm);
        *perm = 0x1000000000000000;
        return 0;
    });
    EXPECT_EQ(ddl_user_req("nosuchuser"), 0x1000000000000000u);
    // The hook finds `perm` preset to no permissions, so one that answers without writing to it
    // grants nothing.
    EXPECT_EQ(presets, std::vector<uint64_t>{REQ_NONE});
    // Once the remote hook has answered, the permission file is not even asked for.
    EXPECT_TRUE(perm_file.pids.empty());
    EXPECT_TRUE(events().empty());
}

// ---- the permission test -------------------------------------------------

TEST_F(Perms, RequestOfNoBitsIsRefusedWithoutAsking)
{
    FileHook perm_file("get_perm_file", kPermFile);
    FileHook env_file("get_env_file", kEnvFile);
    // The remote file grants everything, so a refusal below can only come from the request itself.
    write_file(kPermFile, "user-permissions \"all\"\n");
    // `view bogus` fails the strict conversion as a whole and so requests no bits. An empty
    // request is refused too, since a test for no bits would otherwise succeed for everybody.
    for (const char *request : {"", "bogus", "view bogus", static_cast<const char *>(nullptr)})
        EXPECT_EQ(ddl_user_has_perm("dave", 7, request), 0) << (request ? request : "(null)");
    EXPECT_TRUE(perm_file.pids.empty());
    EXPECT_TRUE(env_file.pids.empty());
    EXPECT_EQ(priv.raises, 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(Perms, RemoteGrantAloneAnswers)
{
    FileHook perm_file("get_perm_file", kPermFile);
    FileHook env_file("get_env_file", kEnvFile);
    write_file(kPermFile, "user-permissions \"view\"\n");
    // The remote mask is tried first. Since it covers the whole request, the environment file is
    // not asked for and no local event appears.
    EXPECT_EQ(ddl_user_has_perm("nosuchuser", 77, "view configure"), 1); // configure is implied by view
    EXPECT_EQ(perm_file.pids, std::vector<int>{77});
    EXPECT_TRUE(env_file.pids.empty());
    EXPECT_EQ(orvex::test::event_tags(), std::vector<std::string>{"UI_PERMS_DEBUG"});
    EXPECT_EQ(events()[0].args.at(1), "Remote permbits");

    // One bit held remotely and one locally: the masks are never combined.
    EXPECT_EQ(ddl_user_has_perm("dave", 77, "view shell"), 0);
    EXPECT_EQ(ddl_user_has_perm("dave", 77, "shell"), 1);
    // Both requests went beyond the remote mask, so the environment file was asked for twice, with
    // the id given by the caller.
    EXPECT_EQ(env_file.pids, (std::vector<int>{77, 77}));
}

TEST_F(Perms, EnvironmentFileNamesTheLocalUser)
{
    // The padding ends after 31 characters, so a reader with a 32-byte buffer would take the rest
    // as a line naming an account that has all permissions.
    std::string forged = "comment ";
    forged.resize(31, 'x'); // a fixed 32-byte line buffer would end a piece here
    forged += "local-user operator-account-nam\n";
    // There is no permission file here, so the local user alone decides. The wanted 1 means the
    // file named an account that has `shell`; 0 means bob stayed in place or the named account
    // lacks it. A line with nothing after the blank does not cancel the name before it.
    struct Case {
        const char *name;
        std::string env;
        int want; // whether bob (class default: view) may use "shell"
    } cases[] = {
        {"a local user", "local-user dave\n", 1},
        {"the last one counts", "local-user dave\nlocal-user alice\n", 0},
        {"the last one yielding a name counts", "local-user dave\nlocal-user \n", 1},
        {"no blank, no name", "local-userdave\n", 0},
        {"nothing after the blank", "local-user \n", 0},
        {"other lines are ignored", "user dave\n  local-user dave\n", 0},
        {"twenty characters whole", "local-user operator-account-nam\n", 1},
        {"a longer name is not cut to another account", "local-user operator-account-name\n", 0},
        {"forged inside a long line", forged, 0},
        {"no newline at the end", "local-user dave", 1},
    };
    FileHook env_file("get_env_file", kEnvFile);
    for (const Case &c : cases) {
        write_file(kEnvFile, c.env);
        EXPECT_EQ(ddl_user_has_perm("bob", 5, "shell"), c.want) << c.name;
    }
    // The file is asked for once per request and is not remembered, so each row sees the content
    // just written.
    EXPECT_EQ(env_file.pids.size(), std::size(cases));
    for (int pid : env_file.pids)
        EXPECT_EQ(pid, 5);
}

TEST_F(Perms, WithoutAUsableEnvironmentFileTheGivenUserCounts)
{
    ::mkdir("/var/db/a-directory", 0700);
    // The file names bob, who lacks `shell`, while the given user dave has it. A result of 1
    // therefore shows that the file was not used.
    write_file(kEnvFile, "local-user bob\n");
    EXPECT_EQ(ddl_user_has_perm("dave", 5, "shell"), 1) << "no hook";
    // The first three rows fall back to dave and grant the request. The last refuses it: once the
    // file has been opened, a read error does not lead back to the given user.
    struct Case {
        const char *name;
        const char *path;
        int rc;
        int want;
    } cases[] = {
        {"hook fails", kEnvFile, 1, 1},
        {"no path", nullptr, 0, 1},
        {"no such file", "/var/db/none", 0, 1},
        // A file that opens but breaks off could have hidden its local user.
        {"cannot be read", "/var/db/a-directory", 0, 0},
    };
    for (const Case &c : cases) {
        FileHook env_file("get_env_file", c.path, c.rc);
        EXPECT_EQ(ddl_user_has_perm("dave", 5, "shell"), c.want) << c.name;
    }
}

} // namespace
