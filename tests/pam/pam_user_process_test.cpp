// pam_user_process_test.cpp - the documented stack in a login program that
// runs as its user, as a screen locker does: the store is root's, so the
// module can neither count nor lock, and steps aside.  The right password
// logs the user in, a wrong one is refused by the password check, the
// store is left as it was, and the process says so once.
#include "pam_stack.h"
#include "real_root.h"
#include "store_lines.h"
#include "text_search.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

constexpr uid_t kAlice = 1500;
constexpr gid_t kAliceGroup = 1500;
constexpr long kFar = 2145916800; // 2038-01-01

class UserProcess : public PamTest {
protected:
    void SetUp() override
    {
        PamTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("taking on a user's ids needs root");
        for (const char *built : {ORVEX_PAM_DRIVER, ORVEX_PAM_MODULE})
            if (std::string why = why_not_reachable(kAlice, kAliceGroup, built); !why.empty())
                GTEST_SKIP() << why;
        // pam_unix in a process that is not root asks its helper, which
        // reads the shadow file through the group shadow.
        struct group *shadow = getgrnam("shadow");
        if (!shadow)
            GTEST_SKIP() << "no group shadow for pam_unix's helper";
        ASSERT_EQ(::chown("/etc/shadow", 0, shadow->gr_gid), 0);
        ASSERT_EQ(::chmod("/var/db", 0755), 0);
        login_service("login", "deny=3");
    }

    // The driver with `args`, run as alice (every id hers, no groups).
    Result driver_as_alice(std::vector<std::string> args) const
    {
        args.insert(args.begin(), ORVEX_PAM_DRIVER);
        args.insert(args.end(), {"login", "alice"});
        return run(args, {}, environment(), Identity{kAlice, kAliceGroup});
    }
};

// With a lock file and a counter file in place (root's, as a login by root
// leaves them; the lock is bob's, and alice has one failure counted), each
// process lets alice in with her password and refuses a wrong one three
// times over without a lock, counts nothing, and logs one notice.
TEST_F(UserProcess, TheRightPasswordGetsInAndNothingIsCounted)
{
    write_file(kLocks, lock_line("bob", 1, kFar));
    write_file(kAttempts, count_line("alice", 1));
    const std::string locks = read_file(kLocks), attempts = read_file(kAttempts);

    Result good = driver_as_alice({"--password", kPassword, "--authenticate", "1", "--account"});
    EXPECT_EQ(good.codes(), std::vector<int>{kSuccess}) << good.out << logged();
    EXPECT_EQ(good.codes("account"), std::vector<int>{kSuccess}) << good.out << logged();
    EXPECT_EQ(count_of(logged(), "lock-out needs root"), 1) << logged();
    EXPECT_TRUE(logged_at(LOG_NOTICE, "lock-out needs root")) << logged();

    Result bad = driver_as_alice({"--password", kWrong, "--authenticate", "4"});
    ASSERT_EQ(bad.codes().size(), 4u) << bad.out;
    for (int code : bad.codes())
        EXPECT_NE(code, kSuccess) << bad.out;
    EXPECT_EQ(count_of(logged(), "lock-out needs root"), 2) << logged(); // one more process, one more line

    // Then the right password again: four wrong ones locked nothing.
    Result again = driver_as_alice({"--password", kPassword, "--authenticate", "1", "--account"});
    EXPECT_EQ(again.codes(), std::vector<int>{kSuccess}) << again.out << logged();
    EXPECT_EQ(again.codes("account"), std::vector<int>{kSuccess}) << again.out;

    EXPECT_EQ(read_file(kLocks), locks);
    EXPECT_EQ(read_file(kAttempts), attempts);
    EXPECT_FALSE(logged_at(LOG_ERR, "pam_orvex")) << logged();
    EXPECT_EQ(logged().find("cannot count"), std::string::npos) << logged();
}

// A set-user-id login program (su) that a user runs is root for the store:
// with real uid 1500 and effective uid 0, a store that refuses (its folder
// writable by a group) refuses the right password too, as it would for
// root; only a process with neither id 0 steps aside.
TEST_F(UserProcess, ASetUserIdProgramIsRefusedByAStoreThatCannotTell)
{
    const std::vector<std::string> set_user_id{"--set-user-id", std::to_string(kAlice), std::to_string(kAliceGroup)};
    auto login = [&](std::vector<std::string> args) {
        args.insert(args.begin(), set_user_id.begin(), set_user_id.end());
        return driver(args, "login", "alice");
    };
    write_file(kLocks, lock_line("alice", 1, kFar));
    ASSERT_EQ(::chmod("/var/db", 0775), 0);
    Result r = login({"--password", kPassword, "--authenticate", "1", "--account"});
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out << logged();
    EXPECT_EQ(r.codes("account"), std::vector<int>{kAuthErr}) << r.out;
    EXPECT_TRUE(logged_at(LOG_ERR, "the lock-out store cannot tell: refusing /var/db as the store's folder")) << logged();
    EXPECT_EQ(logged().find("lock-out needs root"), std::string::npos) << logged();
    ASSERT_EQ(::chmod("/var/db", 0755), 0);
    // The same program with the store sound: the lock holds, and once it
    // is gone the right password gets in.
    r = login({"--password", kPassword, "--authenticate", "1"});
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out;
    write_file(kLocks, "");
    r = login({"--password", kPassword, "--authenticate", "1", "--account"});
    EXPECT_EQ(r.codes(), std::vector<int>{kSuccess}) << r.out << logged();
    EXPECT_EQ(r.codes("account"), std::vector<int>{kSuccess}) << r.out;
}

// The same store for root's processes still refuses when it cannot tell:
// a lock file root may not use (another user's) keeps alice out.
TEST_F(UserProcess, ForRootAStoreThatCannotTellStillRefuses)
{
    write_file(kLocks, lock_line("bob", 1, kFar));
    ASSERT_EQ(::chown(kLocks, kAlice, kAliceGroup), 0);
    Result r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice");
    EXPECT_EQ(r.codes(), std::vector<int>{kAuthErr}) << r.out << logged();
    EXPECT_EQ(logged().find("lock-out needs root"), std::string::npos) << logged();
}

} // namespace
