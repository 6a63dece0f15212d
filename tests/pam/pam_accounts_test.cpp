// pam_accounts_test.cpp - pam_orvex.so and the password database on a real
// PAM stack: the accounts are the system's, /etc/master.passwd only maps
// some of them to login classes, and a database that cannot be read
// refuses every login.
#include "pam_stack.h"
#include "store_lines.h"
#include "test_moments.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

// The same day as kWednesdayNoon at 20:00.
constexpr long kWednesdayEvening = kWednesdayNoon + 8 * 3600;

// A class file that lists alice alone: bob and root, which it does not
// list, are in the class "default", and are let in, counted and locked out
// like anyone else; alice keeps her class's window.
TEST_F(PamTest, AccountsTheClassFileDoesNotListAreInTheDefaultClass)
{
    login_service("login", "deny=2 even_deny_root");
    ASSERT_TRUE(orvex::sandbox::write_etc("master.passwd",
                                          "alice:x:1500:1500:office:0:0:Alice:/nonexistent:/bin/sh\n"));
    ASSERT_TRUE(orvex::sandbox::write_etc("login.conf", "default:\\\n\t:perm=view:\n"
                                                        "office:\\\n\t:days.allow=Wk:\\\n"
                                                        "\t:access-start=0800:access-end=1700:\n"));
    for (const char *user : {"bob", "root"}) {
        SCOPED_TRACE(user);
        Result r = pamtester("login", user, kPassword);
        EXPECT_EQ(r.status, 0) << r.out << logged();
        EXPECT_EQ(driver({"--account"}, "login", user, kWednesdayEvening).codes("account"),
                  std::vector<int>{kSuccess});
        EXPECT_NE(pamtester("login", user, kWrong).status, 0);
        EXPECT_EQ(stored_count(user), 1) << logged();
        EXPECT_NE(pamtester("login", user, kWrong).status, 0);
        login_lock_record lock{};
        EXPECT_EQ(login_lock_find(user, &lock), 0) << "not locked out at deny";
        EXPECT_NE(pamtester("login", user, kPassword).status, 0);
    }
    EXPECT_EQ(driver({"--account"}, "login", "alice", kWednesdayNoon).codes("account"), std::vector<int>{kSuccess});
    EXPECT_EQ(driver({"--account"}, "login", "alice", kWednesdayEvening).codes("account"),
              std::vector<int>{kPermDenied});
}

// A password database that cannot be read is no "unknown user", which
// preauth would leave to the rest of the stack: every phase refuses, the
// right password does not get in, and the log says why.
TEST_F(PamTest, APasswordDatabaseThatCannotBeReadRefuses)
{
    login_service("login");
    // preauth alone before a module that lets everyone in: only preauth's
    // refusal stands between the caller and success.
    service("preauth-only", "auth     requisite      MODULE preauth\n"
                            "auth     required       pam_permit.so\n");
    ASSERT_EQ(::mkdir("/etc/master.passwd", 0755), 0);
    struct Try {
        const char *what;
        std::string service;
        std::vector<std::string> args;
        const char *call;
    } tries[] = {
        {"the right password", "login", {"--password", kPassword, "--authenticate", "1"}, "authenticate"},
        {"preauth", "preauth-only", {"--password", kPassword, "--authenticate", "1"}, "authenticate"},
        {"the account phase", "login", {"--account"}, "account"},
    };
    for (const Try &t : tries) {
        SCOPED_TRACE(t.what);
        std::filesystem::remove(capture_);
        Result r = driver(t.args, t.service, "alice");
        const std::vector<int> codes = r.codes(t.call);
        ASSERT_EQ(codes.size(), 1u) << r.out;
        EXPECT_NE(codes[0], kSuccess) << r.out;
        EXPECT_TRUE(logged_at(LOG_ERR, "cannot look up a user in the password database: Is a directory"))
            << logged();
    }
    EXPECT_NE(pamtester("login", "alice", kPassword).status, 0);
    EXPECT_EQ(stored_count("alice"), -1);
    ::rmdir("/etc/master.passwd");
}

} // namespace
