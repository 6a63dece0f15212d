// platform_perms_test.cpp - the platform's services behind the permission
// code: the permission-bit library, the hook registry, priv_raise and
// priv_lower, the trace facility and the assertion handler.
#include "platform/ox_client.h"
#include "platform/platform_hook.h"
#include "platform/priv.h"
#include "platform/require.h"
#include "platform/trace.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Exercises the platform services through their C interfaces, moving into a child process where a
// call changes user ids or aborts. `bits` turns permission names into masks and serves as the
// yardstick for the mask tests. `record_hook`, given a `Recorded` as its context, captures the
// argument list the hook registry hands over, so a test can compare what went in with what came
// back. The hook registry and the trace destination are process-wide, so the tests that change
// them put them back before they end.
extern "C" void orvex_test_call_assert(const char *function, const char *file, int line, const char *expression);

namespace {

// The mask starts at 0 because a failed conversion leaves it alone. A misspelt name therefore
// yields 0 together with a test failure that prints the text.
uint64_t bits(const char *names)
{
    uint64_t mask = 0;
    EXPECT_EQ(require_set_permbits(names, &mask), 0) << names;
    return mask;
}

TEST(Require, NamedMasks)
{
    require_init();
    EXPECT_EQ(REQ_NONE, 0u);
    EXPECT_EQ(REQ_CONFIG_BIT, bits("configure"));
    EXPECT_EQ(REQ_CONFIG_CONTROL_BIT, bits("configure-control"));
    EXPECT_EQ(require_all_view, bits("view view-configuration admin trace"));
    EXPECT_EQ(require_all_control,
              bits("control admin-control interface-control routing-control security-control"));
    EXPECT_EQ(REQ_ALL_BIT, bits("all"));
    // The fourteen names spelled out give the same mask as the single name `all`, so `all` carries
    // no bit that these names do not cover.
    EXPECT_EQ(REQ_ALL_BIT, bits("configure configure-control view view-configuration admin trace control "
                                "admin-control interface-control routing-control security-control clear "
                                "maintenance shell"));
    // A shared bit would let a view grant count as a control grant as well.
    EXPECT_EQ(require_all_view & require_all_control, 0u);
}

TEST(Require, StrictConversion)
{
    // Blanks, tabs and newlines all separate names, also at the ends. A text with no names
    // converts successfully to 0.
    EXPECT_EQ(bits("  view\tshell\n"), bits("view") | bits("shell"));
    EXPECT_EQ(bits(""), 0u);
    // Any unknown name fails the whole text and leaves the mask alone.
    uint64_t mask = 0x55;
    // The text begins with a valid name, so the later check for 0x55 also shows that nothing is
    // stored before the whole text has converted.
    EXPECT_NE(require_set_permbits("view bogus", &mask), 0);
    EXPECT_NE(require_set_permbits("View", &mask), 0); // names are lower case
    EXPECT_NE(require_set_permbits(nullptr, &mask), 0);
    EXPECT_EQ(mask, 0x55u);
}

TEST(Require, LenientConversionReportsTheFirstUnknownName)
{
    // Here 1 means converted, even when unknown names were skipped, and 0 means the text was
    // rejected. `require_set_permbits` uses 0 for success instead.
    struct Case {
        const char *text;
        int result;
        uint64_t mask;
        const char *invalid;
    } cases[] = {
        {"view shell", 1, bits("view shell"), nullptr},
        {"view bogus other", 1, bits("view"), "bogus"},
        {"bogus", 1, 0, "bogus"},
        {"", 1, 0, nullptr},
        {"view \"shell", 0, 7, "untouched"},  // a character no name has
        {"view\x01", 0, 7, "untouched"},
    };
    for (const Case &c : cases) {
        // Both outputs start with marker values, which separates an output set to null from one
        // never written. The rejected rows must still show `untouched` and 7 afterwards.
        const char *invalid = "untouched";
        uint64_t mask = 7;
        EXPECT_EQ(require_get_permbits(c.text, &invalid, &mask), c.result) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
        if (c.invalid)
            EXPECT_STREQ(invalid, c.invalid) << c.text;
        else
            EXPECT_EQ(invalid, nullptr) << c.text;
    }
    const char *invalid;
    uint64_t mask;
    // Only the return value is checked for a null text, so the outputs may stay uninitialised.
    EXPECT_LE(require_get_permbits(nullptr, &invalid, &mask), 0);
}

TEST(Require, NamesOfAMask)
{
    require_init();
    char buf[512];
    struct Case {
        uint64_t mask;
        const char *names;
    } cases[] = {
        {0, ""},
        {bits("shell view"), "view shell"}, // in bit order
        {bits("configure") | (uint64_t{1} << 40), "configure"}, // unnamed bits left out
        {uint64_t{1} << 63, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(require_permbits_names(c.mask, buf, sizeof buf), std::strlen(c.names)) << c.names;
        EXPECT_STREQ(buf, c.names);
    }
    // The names read back to the mask they came from.
    size_t n = require_permbits_names(REQ_ALL_BIT, buf, sizeof buf);
    // A result equal to the buffer size would already mean cut text, since the terminator needs a
    // byte. Converting a cut list back would prove nothing, so the test stops here.
    ASSERT_LT(n, sizeof buf);
    EXPECT_EQ(bits(buf), REQ_ALL_BIT);

    // A short buffer takes what fits, terminated; the result is the whole length.
    char small[8];
    // The calls below are told of fewer bytes than the array has, so the filler past that size
    // shows whether they write too far.
    std::memset(small, 'x', sizeof small);
    // `view shell` has 10 characters. With 6 bytes, five of them (`view` and the blank) fit beside
    // the terminator, and byte 6 keeps its filler.
    EXPECT_EQ(require_permbits_names(bits("view shell"), small, 6), 10u);
    EXPECT_STREQ(small, "view ");
    EXPECT_EQ(small[6], 'x');
    // A null buffer of size 0 asks for the length alone. With size 1, only the terminator fits and
    // the full length 4 is still reported.
    EXPECT_EQ(require_permbits_names(bits("view shell"), nullptr, 0), 10u);
    EXPECT_EQ(require_permbits_names(bits("view"), small, 1), 4u);
    EXPECT_STREQ(small, "");
}

// A hook that records its arguments and fills the output named "out".
struct Recorded {
    // Entries are copied so that they can be inspected after the call; `pha_name` remains a
    // borrowed pointer.
    std::vector<platform_hook_arg_t> args;
    int result = 0;
};

// Walks the list up to an entry of the end type whose other three fields are zero. That entry is
// recorded too, so the recorded size is the number of arguments plus one.
int record_hook(const platform_hook_arg_t *args, void *context)
{
    auto *r = static_cast<Recorded *>(context);
    // Without this, entries of an earlier call would be counted with the present ones.
    r->args.clear();
    for (const platform_hook_arg_t *a = args;; ++a) {
        r->args.push_back(*a);
        if (a->pha_type == PH_TYPE_END && !a->pha_name && !a->pha_value && !a->pha_zero)
            break;
        // Pointers travel as integers in `pha_value`, and the hook answers by writing through
        // them. The type is checked before the value is used as an address.
        if (a->pha_type == PH_TYPE_POINTER && std::string(a->pha_name) == "out")
            *reinterpret_cast<int *>(a->pha_value) = 99;
    }
    return r->result;
}

TEST(PlatformHook, NotFoundUntilInstalled)
{
    int out = 0, found = 0;
    // The count gives the number of type, name and value triples that follow; the pointer to the
    // found flag comes after them.
    EXPECT_EQ(platform_hook_vcall("test_hook", 1, PH_TYPE_POINTER, "out", &out, &found), -1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(out, 0);

    Recorded r;
    ASSERT_EQ(platform_hook_install("test_hook", record_hook, &r), 0);
    EXPECT_EQ(platform_hook_vcall("test_hook", 2, PH_TYPE_INT32, "pid", -7, PH_TYPE_POINTER, "out", &out, &found),
              0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out, 99);
    ASSERT_EQ(r.args.size(), 3u); // two arguments and the end entry
    EXPECT_EQ(r.args[0].pha_type, PH_TYPE_INT32);
    EXPECT_STREQ(r.args[0].pha_name, "pid");
    EXPECT_EQ(r.args[0].pha_value, -7);
    EXPECT_EQ(r.args[1].pha_value, reinterpret_cast<intptr_t>(&out));

    // A null found flag is allowed; other hook names stay unanswered.
    EXPECT_EQ(platform_hook_vcall("test_hook", 0, static_cast<int *>(nullptr)), 0);
    found = 0;
    EXPECT_EQ(platform_hook_vcall("other_hook", 0, &found), -1);
    EXPECT_EQ(found, 0);

    // Installing null removes the hook, and with it the registry's pointer to the local `r`, which
    // ends with this test.
    ASSERT_EQ(platform_hook_install("test_hook", nullptr, nullptr), 0);
    EXPECT_EQ(platform_hook_vcall("test_hook", 0, &found), -1);
    EXPECT_EQ(found, 0);
}

TEST(PlatformHook, CallWithListReturnsTheHooksResult)
{
    Recorded r;
    // A result of 5 cannot be mistaken for the -1 of a missing hook or for a plain 0.
    r.result = 5;
    ASSERT_EQ(platform_hook_install("list_hook", record_hook, &r), 0);
    int out = 0, found = 0;
    platform_hook_arg_t list[] = {
        {PH_TYPE_INT32, "pid", 1234, 0},
        {PH_TYPE_POINTER, "out", reinterpret_cast<intptr_t>(&out), 0},
        {PH_TYPE_END, nullptr, 0, 0},
    };
    EXPECT_EQ(platform_hook_call("list_hook", list, &found), 5);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out, 99);
    ASSERT_EQ(r.args.size(), 3u);
    EXPECT_EQ(r.args[0].pha_value, 1234);
    platform_hook_install("list_hook", nullptr, nullptr);

    found = 0;
    EXPECT_EQ(platform_hook_call("list_hook", list, &found), -1);
    EXPECT_EQ(found, 0);
}

// Each privilege case runs in a child of its own, since it changes the
// process's user ids; the exit status is the number of the failed step.
int privilege_steps(bool keep_root)
{
    // `seteuid` leaves the real and saved ids at root, so a raise can return to 0. `setresuid`
    // replaces all three, which closes the way back.
    if (keep_root ? ::seteuid(65534) != 0 : ::setresuid(65534, 65534, 65534) != 0)
        return 100; // ids cannot be changed here
    if (!priv_raise() || ::geteuid() != (keep_root ? 0u : 65534u))
        return 1;
    // The outer raise is still open, so the inner lowering must not give up root yet.
    if (!priv_raise() || !priv_lower() || ::geteuid() != (keep_root ? 0u : 65534u))
        return 2; // the inner pair changes nothing
    if (!priv_lower() || ::geteuid() != 65534)
        return 3;
    if (priv_lower())
        return 4; // nothing to lower
    return 0;
}

TEST(Priv, RaisesWhereTheProcessMayAndRestoresExactly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // `_Exit` ends the child without running exit handlers or static destructors, and carries the
    // step number as its status.
    EXPECT_EXIT(std::_Exit(privilege_steps(true)), testing::ExitedWithCode(0), "");
    // A process that can never be root again: the raise succeeds and changes nothing.
    EXPECT_EXIT(std::_Exit(privilege_steps(false)), testing::ExitedWithCode(0), "");
}

TEST(Trace, LinesGoToTheSetDestination)
{
    FILE *capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    FILE *previous = ox_trace_set_stream(capture);
    EXPECT_EQ(previous, stderr);
    ox_traceout("auth", "ddl: user: %s: invalid user", "eve");
    ox_traceout("auth", "ends in a newline\n");
    // A null destination drops lines, so the third one must be missing from the captured text.
    ox_trace_set_stream(nullptr);
    ox_traceout("auth", "discarded");
    ox_trace_set_stream(previous);

    // Repositioning is required between writing and reading the same stream, and it also flushes
    // the buffered lines.
    std::rewind(capture);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(buf, n), "auth: ddl: user: eve: invalid user\nauth: ends in a newline\n");
    // The flag word is 0 although both lines were written, so `ox_traceout` does not consult it;
    // testing the flag is left to the caller.
    EXPECT_EQ(ddl_debug, 0u);
    EXPECT_EQ(ox_client_data.oc_pid, 0);
}

TEST(Services, TheLibraryBindsThemWhenTheProcessLoads)
{
    std::string undefined;
    // `nm` lists the dynamic symbols the library expects from elsewhere. Data such as
    // `REQ_ALL_BIT` is among them, so its value comes from the platform at load time.
    FILE *p = popen("nm -D --undefined-only " ORVEX_LIBRARY_FILE, "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        undefined.append(buf, n);
    pclose(p);
    // Searching with the ` U ` before and the newline after matches whole names, so a longer
    // symbol that merely contains one does not count.
    for (const char *s : {"login_getclass", "login_getpwclass", "login_getcapstr", "login_close", "parse_lt",
                          "bsd_getpwnam", "bsd_endpwent", "bsd_getttynam", "bsd___assert", "require_init", "require_set_permbits",
                          "require_get_permbits", "REQ_NONE", "REQ_ALL_BIT", "REQ_CONFIG_BIT",
                          "REQ_CONFIG_CONTROL_BIT", "require_all_view", "require_all_control",
                          "platform_hook_vcall", "platform_hook_call", "priv_raise", "priv_lower", "ddl_debug",
                          "ox_traceout", "ox_client_data"})
        EXPECT_NE(undefined.find(std::string(" U ") + s + "\n"), std::string::npos) << s;
}

TEST(Assert, ReportsInTheTargetsWordsAndAborts)
{
    // The pattern is matched against the child's stderr, and the parentheses and final dot are
    // escaped because it is a regular expression.
    EXPECT_DEATH(orvex_test_call_assert("f", "a/b", 7, "x > 0"),
                 "^Assertion failed: \\(x > 0\\), function f, file a/b, line 7\\.\n");
}

} // namespace
