// interface_edges_test.cpp - what the header promises at the edges of the
// interface: a null pointer for each pointer argument of each exported
// function (the answer the header gives for it, and errno), and the store
// without its folder.  Each call runs in a child, so that a crash is a
// failed case and not a dead test run.
//
// Where NULL leaves a function nothing to answer, the call fails as any
// failed call of it does, with errno EINVAL, and changes nothing; where the
// header allows NULL, the call gives the meaning written there.
#include "in_child.h"
#include "orvex-ui-util.h"
#include "platform/patricia.h"
#include "platform/pwd.h"
#include "recorder.h"
#include "sandbox.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>

using namespace orvex::test;

namespace
{

// A call's answer, then errno after it ("EINVAL", or the number): each step
// clears errno first, so an errno of 0 means the call left it alone.
std::string with_errno(const std::string &answer)
{
    const int e = errno;
    return answer + " errno=" + (e == EINVAL ? std::string("EINVAL") : std::to_string(e));
}

std::string num(long n)
{
    return std::to_string(n);
}

std::string text(const char *p)
{
    return p ? "\"" + std::string(p) + "\"" : "NULL";
}

// A tree with the members "a" and "b".
struct Tree {
    patricia_root root{};
    Tree()
    {
        str_tree_init(&root);
        str_tree_add(&root, "a");
        str_tree_add(&root, "b");
    }
    ~Tree() { str_tree_delete_all(&root); }
};

// What each call does with its NULL, in the sandbox's store: a lock of
// "locked" in force, a lock of "stale" that has run out, and counts of both.
struct Case {
    const char *what;
    std::function<std::string()> call;
    const char *expected;
};

const std::string kLocks0 = lock_line("locked", 1, 2145916800) + lock_line("stale", 1, 10);
const std::string kCounts0 = count_line("locked", 2) + count_line("stale", 4);

// The failures: the documented failure value, errno EINVAL, the store as
// it was and no event.
const Case kFailures[] = {
    // The lock-out store.
    {"login_lock_get_hexuser(NULL, u)",
     [] {
         login_lock_get_hexuser(nullptr, "root");
         return with_errno("-");
     },
     "- errno=EINVAL"},
    {"login_lock_get_user(NULL, k)",
     [] {
         login_lock_get_user(nullptr, "114 ");
         return with_errno("-");
     },
     "- errno=EINVAL"},
    {"login_lock_find(NULL, r)",
     [] {
         login_lock_record r{};
         return with_errno(num(login_lock_find(nullptr, &r)));
     },
     "-1 errno=EINVAL"},
    {"login_lock_is_expired(NULL)", [] { return with_errno(num(login_lock_is_expired(nullptr))); }, "0 errno=EINVAL"},
    {"login_lock_is_expired_by_user(NULL)", [] { return with_errno(num(login_lock_is_expired_by_user(nullptr))); },
     "0 errno=EINVAL"},
    {"login_lock_add(5, NULL)", [] { return with_errno(num(login_lock_add(5, nullptr))); }, "-1 errno=EINVAL"},
    {"login_lock_clear(NULL)", [] { return with_errno(num(login_lock_clear(nullptr))); }, "-1 errno=EINVAL"},
    {"login_lock_attempts_clear(NULL)", [] { return with_errno(num(login_lock_attempts_clear(nullptr))); },
     "-1 errno=EINVAL"},
    {"login_lock_attempts_update(NULL)", [] { return with_errno(num(login_lock_attempts_update(nullptr))); },
     "-1 errno=EINVAL"},
    // Login classes and permissions.
    {"login_cap_open(NULL)", [] { return with_errno(login_cap_open(nullptr) ? "record" : "NULL"); },
     "NULL errno=EINVAL"},
    {"ddl_class_req(NULL)", [] { return with_errno(num(static_cast<long>(ddl_class_req(nullptr)))); },
     "0 errno=EINVAL"},
    {"ddl_update_permbits(NULL, a)",
     [] {
         ddl_update_permbits(nullptr, "x");
         return with_errno("-");
     },
     "- errno=EINVAL"},
    {"ddl_user_class(NULL)", [] { return with_errno(text(ddl_user_class(nullptr))); }, "NULL errno=EINVAL"},
    {"ddl_user_has_perm(u, 0, NULL)", [] { return with_errno(num(ddl_user_has_perm("root", 0, nullptr))); },
     "0 errno=EINVAL"},
    // The string tree.
    {"str_tree_init(NULL)", [] { return with_errno(num(str_tree_init(nullptr))); }, "-1 errno=EINVAL"},
    {"str_tree_add(NULL, s)", [] { return with_errno(num(str_tree_add(nullptr, "a"))); }, "0 errno=EINVAL"},
    {"str_tree_add(t, NULL)",
     [] {
         Tree t;
         std::string r = with_errno(num(str_tree_add(&t.root, nullptr)));
         return r + " members=" + num(str_tree_add_array(&t.root, nullptr));
     },
     "0 errno=EINVAL members=2"},
    {"str_tree_find(NULL, s)", [] { return with_errno(num(str_tree_find(nullptr, "a"))); }, "0 errno=EINVAL"},
    {"str_tree_find(t, NULL)",
     [] {
         Tree t;
         return with_errno(num(str_tree_find(&t.root, nullptr)));
     },
     "0 errno=EINVAL"},
    {"str_tree_find_next(NULL, s)", [] { return with_errno(text(str_tree_find_next(nullptr, "a"))); },
     "NULL errno=EINVAL"},
    {"str_tree_find_next(t, NULL)",
     [] {
         Tree t;
         return with_errno(text(str_tree_find_next(&t.root, nullptr)));
     },
     "NULL errno=EINVAL"},
    {"str_tree_delete(NULL, s)", [] { return with_errno(num(str_tree_delete(nullptr, "a"))); }, "0 errno=EINVAL"},
    {"str_tree_delete(t, NULL)",
     [] {
         Tree t;
         std::string r = with_errno(num(str_tree_delete(&t.root, nullptr)));
         return r + " members=" + num(str_tree_add_array(&t.root, nullptr));
     },
     "0 errno=EINVAL members=2"},
    {"str_tree_delete_all(NULL)", [] { return with_errno(num(str_tree_delete_all(nullptr))); }, "-1 errno=EINVAL"},
    {"str_tree_add_array(NULL, a)",
     [] {
         const char *a[2] = {};
         return with_errno(num(str_tree_add_array(nullptr, a)));
     },
     "-1 errno=EINVAL"},
    // Splitting, macros, identities, addresses, the revision.
    {"s2av(NULL, d, &n)",
     [] {
         int n = 7;
         char **v = s2av(nullptr, " ", &n);
         std::string r = with_errno(text(v ? "vector" : nullptr));
         return r + " n=" + num(n);
     },
     "NULL errno=EINVAL n=0"},
    {"s2av(s, NULL, &n)",
     [] {
         char s[] = "a b";
         int n = 7;
         char **v = s2av(s, nullptr, &n);
         std::string r = with_errno(text(v ? "vector" : nullptr));
         return r + " n=" + num(n) + " s=" + s;
     },
     "NULL errno=EINVAL n=0 s=a b"},
    {"s2avb(s, NULL, 2, &n)",
     [] {
         char s[] = "a b";
         int n = 7;
         char **v = s2avb(s, nullptr, 2, &n);
         std::string r = with_errno(text(v ? "vector" : nullptr));
         return r + " n=" + num(n);
     },
     "NULL errno=EINVAL n=0"},
    {"ui_expand_macro(NULL, b, 8)",
     [] {
         char b[8] = "xxxxxxx";
         std::string r = with_errno(num(ui_expand_macro(nullptr, b, sizeof b)));
         return r + " buf=" + text(b);
     },
     "-1 errno=EINVAL buf=\"\""},
    {"ui_expand_macro(t, NULL, 8)", [] { return with_errno(num(ui_expand_macro("{hour_24}", nullptr, 8))); },
     "-1 errno=EINVAL"},
    {"privileges_become_user(NULL)", [] { return with_errno(num(privileges_become_user(nullptr))); }, "0 errno=EINVAL"},
    {"privileges_become_realuser(NULL)", [] { return with_errno(num(privileges_become_realuser(nullptr))); },
     "0 errno=EINVAL"},
    {"valid_ipv4_hostaddr(NULL)", [] { return with_errno(num(valid_ipv4_hostaddr(nullptr))); }, "0 errno=EINVAL"},
    {"vyk_get_commit_revision(NULL)", [] { return with_errno(num(vyk_get_commit_revision(nullptr))); },
     "1 errno=EINVAL"},
};

// The NULLs that are allowed, and what each gives.  errno is not asked: a
// call that works may set it on the way.
const Case kAllowed[] = {
    {"login_lock_get_hexuser(d, NULL)",
     [] {
         char d[LOGIN_LOCK_HEXUSER_SIZE] = "x";
         login_lock_get_hexuser(d, nullptr);
         return text(d);
     },
     "\"\""},
    {"login_lock_get_user(d, NULL)",
     [] {
         char d[LOGIN_LOCK_USER_MAX] = "x";
         login_lock_get_user(d, nullptr);
         return text(d);
     },
     "\"\""},
    {"login_lock_walk(NULL, a)", [] { return num(login_lock_walk(nullptr, nullptr)); }, "1"},
    {"login_cap_close(NULL)",
     [] {
         login_cap_close(nullptr);
         return std::string("-");
     },
     "-"},
    {"ddl_update_permbits(m, NULL)",
     [] {
         uint64_t m = 0;
         ddl_update_permbits(&m, nullptr);
         return num(static_cast<long>(m));
     },
     "0"},
    {"s2av(s, d, NULL)",
     [] {
         char s[] = "a b";
         char **v = s2av(s, " ", nullptr);
         std::string r = v ? text(v[0]) + text(v[1]) : "NULL";
         std::free(v);
         return r;
     },
     "\"a\"\"b\""},
    {"orvex_unquote_string(NULL)", [] { return text(orvex_unquote_string(nullptr)); }, "NULL"},
    {"ui_expand_macro(t, NULL, 0)", [] { return num(ui_expand_macro("{hour_24}", nullptr, 0)); }, "-1"},
    {"str_tree_add_array(t, NULL)",
     [] {
         Tree t;
         return num(str_tree_add_array(&t.root, nullptr));
     },
     "2"},
};

class NullArguments : public SandboxTest
{
protected:
    // Runs each case in a child on a fresh copy of the store, and checks
    // that the store is as it was and no event came.
    void run(const Case *begin, const Case *end) const
    {
        for (const Case *c = begin; c != end; ++c) {
            SCOPED_TRACE(c->what);
            orvex::sandbox::clear_store();
            write_file(kLocks, kLocks0);
            write_file(kAttempts, kCounts0);
            ChildOutcome out = in_child(
                [&] {
                    errno = 0;
                    std::string answer = c->call();
                    return answer + " events=" + num(static_cast<long>(events().size()));
                },
                5);
            EXPECT_EQ(out.summary(), std::string(c->expected) + " events=0");
            EXPECT_EQ(read_file(kLocks), kLocks0);
            EXPECT_EQ(read_file(kAttempts), kCounts0);
        }
    }
};

TEST_F(NullArguments, FailAsAFailedCallWithEinvalAndChangeNothing)
{
    run(std::begin(kFailures), std::end(kFailures));
}

TEST_F(NullArguments, AllowedNullsGiveTheirMeaning)
{
    run(std::begin(kAllowed), std::end(kAllowed));
}

// Without a record to copy into, login_lock_find answers as it does with
// one, and does to the store what it does with one: a locked user stays
// locked ("not locked" for want of a buffer would let him in), a lock that
// has run out is dropped with its count.
TEST_F(NullArguments, FindWithoutARecordAnswersAsWithOne)
{
    write_file(kLocks, kLocks0);
    write_file(kAttempts, kCounts0);
    struct Step {
        const char *user, *expected;
    };
    for (const Step &s : {Step{"locked", "0"}, Step{"stale", "-1"}, Step{"nobody", "-1"}}) {
        SCOPED_TRACE(s.user);
        EXPECT_EQ(in_child([&] { return num(login_lock_find(s.user, nullptr)); }, 5).summary(), s.expected);
    }
    EXPECT_EQ(read_file(kLocks), lock_line("locked", 1, 2145916800));
    EXPECT_EQ(read_file(kAttempts), count_line("locked", 2));
}

// Without the folder /var/db, the calls that create a store file fail and
// the others answer as for missing files.  The child hides /var behind an
// empty tmpfs (mode 0755, as the store wants the folders above it) in a
// mount namespace of its own.
using MissingFolder = SandboxTest;

TEST_F(MissingFolder, TheCallsThatCreateAFileFailTheOthersFindNoFiles)
{
    ChildOutcome out = in_child([] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0)
            return std::string("no namespace: ") + std::strerror(errno);
        login_lock_record r{};
        return num(login_lock_add(5, "u")) + " " + num(login_lock_attempts_update("u")) + " " +
               num(login_lock_find("u", &r)) + " " + num(login_lock_clear("u")) + " " + num(login_lock_clear_all()) +
               " " + num(login_lock_count());
    });
    if (out.result.rfind("no namespace", 0) == 0)
        GTEST_SKIP() << out.result;
    EXPECT_EQ(out.summary(), "-1 -1 -1 1 1 0");
    ASSERT_FALSE(out.log.empty());
    for (const std::string &line : out.log)
        EXPECT_NE(line.find("No such file or directory"), std::string::npos) << line;
}

// A null entry is judged by the class "default", as an entry without a
// class is: it is not refused for being null.
TEST_F(NullArguments, ANullEntryIsJudgedByTheDefaultClass)
{
    struct passwd *none = nullptr;
    ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:access-start=0000:access-end=2400:\n"));
    EXPECT_EQ(in_child([&] { return num(evaluate_access_time(none)); }).summary(), "0");
    ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:days.allow=Xx:\n"));
    EXPECT_EQ(in_child([&] { return num(evaluate_access_time(none)); }).summary(), "1");
    orvex::sandbox::remove_etc("login.conf");
}

} // namespace
