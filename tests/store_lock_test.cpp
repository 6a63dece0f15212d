// store_lock_test.cpp - locking an account.
#include "fault_injection.h"
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvex::test;

namespace {
class Lock : public SandboxTest {
protected:
    // A failed ASSERT leaves the test body at once, past its own disarm(), so the fault is also
    // taken off here. It goes before the base teardown, which would otherwise run with the fault
    // still armed.
    void TearDown() override
    {
        disarm();
        SandboxTest::TearDown();
    }
};
} // namespace

TEST_F(Lock, FirstLockCreatesTheFile)
{
    // The length is given in minutes and the file holds seconds: 100 + 5 * 60 = 400.
    set_time(100);
    EXPECT_EQ(login_lock_add(5, "root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("root", 100, 400));
    struct stat st;
    ASSERT_EQ(stat(kLocks, &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(events().size(), 1u);
    const Event &e = events()[0];
    EXPECT_EQ(e.tag, "LIBVYK_LOGIN_ACCOUNT_LOCKED");
    EXPECT_EQ(e.priority, 37);
    EXPECT_EQ(e.tags, errmsg_orvex_ui_util_tags[2]);
    EXPECT_EQ(e.args, std::vector<std::string>{"root"});
    EXPECT_EQ(e.message, "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'root' has been locked out from logins");
}

TEST_F(Lock, AlreadyLockedChangesNothing)
{
    set_time(100);
    // At 100 this lock still runs until 200. The call reports success but does not extend it to
    // 400.
    write_file(kLocks, lock_line("root", 50, 200));
    EXPECT_EQ(login_lock_add(5, "root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("root", 50, 200));
    EXPECT_TRUE(events().empty());
}

TEST_F(Lock, ExpiredLockIsReplaced)
{
    set_time(1000);
    // Root's lock ended at 200, well before the clock's 1000, while bob's runs until 5000. Root's
    // old line goes, and the new one follows bob's with 1000 + 60 = 1060.
    write_file(kLocks, lock_line("bob", 1, 5000) + lock_line("root", 50, 200));
    write_file(kAttempts, count_line("root", 4));
    EXPECT_EQ(login_lock_add(1, "root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 5000) + lock_line("root", 1000, 1060));
    EXPECT_EQ(read_file(kAttempts), "");
    // The order matters: the expired lock is reported as ended before the new one is reported.
    EXPECT_EQ(event_tags(), (std::vector<std::string>{"LIBVYK_LOGIN_ACCOUNT_UNLOCKED", "LIBVYK_LOGIN_ACCOUNT_LOCKED"}));
}

TEST_F(Lock, Lengths)
{
    // The line holds the low 32 bits of each time; INT32_MAX as the unlock
    // time is the lock without end, which no lock with an end is given.
    struct Case {
        int64_t now;
        int32_t minutes;
        long lock, unlock;
    } cases[] = {
        {1000, 0, 1000, 1000},                   // in force during the second of locking
        {1000, -5, 1000, 700},                   // already expired
        {1000, INT32_MAX, 1000, INT32_MAX},      // no end
        {1000, 35791394, 1000, 2147484640 - (INT64_C(1) << 32)}, // the longest with an end, about 68 years
        {1000, 35791395, 1000, INT32_MAX},       // longer: no end
        {1000, INT32_MIN, 1000, 1000 - (1L << 30)}, // at most 2^30 seconds back, so it reads as past
        {INT32_MAX - 600, 60, INT32_MAX - 600, INT32_MIN + 2999}, // past 2^31 - 1: wraps, has its end
        {INT32_MAX, 0, INT32_MAX, INT32_MIN},    // would read as no end: one second more
        {INT32_MAX - 60, 1, INT32_MAX - 60, INT32_MIN},
        {INT64_C(1) << 31, 10, INT32_MIN, INT32_MIN + 600},
        {(INT64_C(1) << 32) + INT32_MAX - 60, 1, INT32_MAX - 60, INT32_MIN}, // 2174
    };
    for (const Case &c : cases) {
        orvex::sandbox::clear_store();
        clear_records();
        set_time(c.now);
        EXPECT_EQ(login_lock_add(c.minutes, "root"), 0) << c.minutes;
        EXPECT_EQ(read_file(kLocks), lock_line("root", c.lock, c.unlock)) << c.now << " " << c.minutes;
        EXPECT_EQ(event_tags(), std::vector<std::string>{"LIBVYK_LOGIN_ACCOUNT_LOCKED"});
    }
    orvex::sandbox::clear_store();
    set_time(1000);
    login_lock_add(0, "root");
    login_lock_record r{};
    EXPECT_EQ(login_lock_find("root", &r), 0);
    set_time(1001);
    EXPECT_EQ(login_lock_find("root", &r), -1);
    EXPECT_EQ(read_file(kLocks), "");
}

TEST_F(Lock, EmptyNameAppendsEveryTime)
{
    set_time(10);
    EXPECT_EQ(login_lock_add(5, ""), 0);
    // The first lock runs until 310 and the clock is still at 10, yet a second line and a second
    // event follow, unlike for a named user.
    EXPECT_EQ(login_lock_add(5, ""), 0);
    EXPECT_EQ(read_file(kLocks), "|10|310\n|10|310\n");
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(Lock, NameTooLongForALineIsRefused)
{
    // 127 bytes above 127 encode to 635 characters: no lock line can hold them.
    const std::string wide(127, '\x80');
    write_file(kLocks, lock_line("bob", 1, 2));
    EXPECT_EQ(login_lock_add(5, wide.c_str()), -1);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].priority, 3);
    EXPECT_EQ(log_lines()[0].text, "failed to write to /var/db/login-locks: File name too long");
    EXPECT_TRUE(events().empty());
}

TEST_F(Lock, PartialWriteLeavesNoHalfLine)
{
    set_time(100);
    write_file(kLocks, lock_line("bob", 1, 2));
    // The first write stores half the line, the next fails: the file is cut back.
    arm({Call::write, 1, 2, ENOSPC, true});
    EXPECT_EQ(login_lock_add(5, "root"), -1);
    // Disarmed here so that the second fault below starts from a clean state.
    disarm();
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].text, "failed to write to /var/db/login-locks: No space left on device");
    EXPECT_TRUE(events().empty());

    // A short write that the kernel lets finish on retry stores the whole line.
    arm({Call::write, 1, 1, 0, true});
    // This call can write only because the failed one left no line for root; a leftover lock would
    // have made it return 0 without writing. Bob's lock ended at 2 but stays, as adding a lock for
    // root leaves other users' lines alone.
    EXPECT_EQ(login_lock_add(5, "root"), 0);
    disarm();
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2) + lock_line("root", 100, 400));
}

TEST_F(Lock, OpenFailureIsLogged)
{
    // A file that cannot be opened: the open's failure.
    arm({Call::open, 1, 1, EACCES, false});
    EXPECT_EQ(login_lock_add(5, "root"), -1);
    disarm();
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].text, "failed to open /var/db/login-locks for reading and writing: Permission denied");

    // A directory at the name: the open fails, with the store's own line
    // for it, and the refusal says what stands there.
    clear_records();
    ASSERT_EQ(mkdir(kLocks, 0700), 0);
    EXPECT_EQ(login_lock_add(5, "root"), -1);
    ASSERT_EQ(log_lines().size(), 2u);
    EXPECT_EQ(log_lines()[0].text, "failed to open /var/db/login-locks for reading and writing: Is a directory");
    EXPECT_EQ(log_lines()[1].text, "refusing /var/db/login-locks: it is not a regular file");
    rmdir(kLocks);
}
