// store_attempts_test.cpp - the counter of consecutive failed logins.
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvex::test;

namespace {
// Checks login_lock_attempts_update() from outside: a test puts text in the store files, calls it
// for one user, then compares the returned count, the exact bytes left behind and what was logged.
// A positive result is the new count and -1 is a refusal that leaves the file as it was. The
// counter file, the lock file, the clock and the recorded log lines are shared state, so a test
// that loops must rewrite or clear what it compares.
class Attempts : public SandboxTest {};
} // namespace

TEST_F(Attempts, FirstFailureCreatesTheFile)
{
    EXPECT_EQ(login_lock_attempts_update("root"), 1);
    EXPECT_EQ(read_file(kAttempts), count_line("root", 1));
    struct stat st;
    ASSERT_EQ(stat(kAttempts, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(logging_modes(), std::vector<int>{2});
    EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
}

// Raising an existing line rewrites the file and drops lines that don't parse, so "junk" vanishes
// in "raised in place". When the user has no line yet, one is appended and "junk" stays.
TEST_F(Attempts, Counting)
{
    // The file text before and after one failure of root, and the count returned. Counts are read
    // with C prefixes but written in decimal: 010 is 8, so root gets 9, while bob's 0x1f is copied
    // untouched.
    struct Case {
        const char *name;
        std::string before, after;
        int result;
    } cases[] = {
        {"empty file", "", count_line("root", 1), 1},
        {"other users only", count_line("bob", 3) + "junk\n", count_line("bob", 3) + "junk\n" + count_line("root", 1), 1},
        {"raised in place", count_line("bob", 3) + count_line("root", 4) + "junk\n" + count_line("eve", 1),
         count_line("bob", 3) + count_line("root", 5) + count_line("eve", 1), 5},
        {"every line of the user", count_line("root", 2) + count_line("bob", 1) + count_line("root", 5),
         count_line("root", 3) + count_line("bob", 1) + count_line("root", 6), 6},
        {"octal and hexadecimal", key("root") + "|010\n" + key("bob") + "|0x1f\n",
         count_line("root", 9) + key("bob") + "|0x1f\n", 9},
        {"a count below 1 starts again", key("root") + "|-4\n", count_line("root", 1), 1},
        {"saturates", key("root") + "|99999999999\n", count_line("root", 2147483647), 2147483647},
        // The largest count stays as it is (one more would not fit an int),
        // and the one below it reaches it.
        {"the largest count stays", key("root") + "|2147483647\n", count_line("root", 2147483647), 2147483647},
        {"one below the largest", key("root") + "|2147483646\n", count_line("root", 2147483647), 2147483647},
        {"last line without newline", count_line("bob", 1) + key("root") + "|7", count_line("bob", 1) + count_line("root", 8), 8},
        {"another's last line without newline", key("bob") + "|1", key("bob") + "|1\n" + count_line("root", 1), 1},
    };
    for (const Case &c : cases) {
        write_file(kAttempts, c.before);
        EXPECT_EQ(login_lock_attempts_update("root"), c.result) << c.name;
        EXPECT_EQ(read_file(kAttempts), c.after) << c.name;
        EXPECT_FALSE(file_exists(std::string(kAttempts) + "+")) << c.name;
    }
    // None of the cases above is an error, not even a negative or overflowing count, so nothing
    // may have been logged.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Attempts, MalformedCountFailsAndChangesNothing)
{
    for (const std::string count : {"", "4x", "x", "0x", " "}) {
        // Without this, the two log lines expected below would add up over the counts tried.
        clear_records();
        const std::string content = count_line("bob", 1) + key("root") + "|" + count + "\n" + count_line("eve", 2);
        write_file(kAttempts, content);
        // The second call shows that a failed update doesn't repair the line: it fails and logs
        // again.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(login_lock_attempts_update("root"), -1) << '"' << count << '"';
            EXPECT_EQ(read_file(kAttempts), content);
        }
        ASSERT_EQ(log_lines().size(), 2u);
        EXPECT_EQ(log_lines()[0].priority, 3);
        EXPECT_EQ(log_lines()[0].text, "failed to update number of consecutive login attempts for user: root");
        EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
    }
    // Clearing removes the user's line even though its count is unreadable, which is the way back
    // to counting from 1.
    EXPECT_EQ(login_lock_attempts_clear("root"), 0);
    EXPECT_EQ(login_lock_attempts_update("root"), 1);
}

TEST_F(Attempts, ExpiredLockIsDroppedFirst)
{
    set_time(5000);
    write_file(kLocks, lock_line("root", 1, 4999) + lock_line("bob", 1, 9000));
    write_file(kAttempts, count_line("root", 6));
    // Root's lock ended at 4999, before the clock's 5000, so it is removed together with the count
    // of 6. This failure therefore gives 1, not 7.
    EXPECT_EQ(login_lock_attempts_update("root"), 1);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 9000));
    EXPECT_EQ(read_file(kAttempts), count_line("root", 1));
    EXPECT_EQ(event_tags(), std::vector<std::string>{"LIBVYK_LOGIN_ACCOUNT_UNLOCKED"});

    // A lock in force is counted on.
    write_file(kLocks, lock_line("root", 1, 5000));
    // A lock that ends at exactly the current time, 5000, still holds, so the count goes on from 1
    // to 2.
    EXPECT_EQ(login_lock_attempts_update("root"), 2);
    EXPECT_EQ(read_file(kLocks), lock_line("root", 1, 5000));
}

TEST_F(Attempts, LongLinesStayWhole)
{
    // The line is 2006 characters long. Handled in pieces, its tail could be taken for a separate
    // line and lost in the rewrite.
    const std::string long_line = key("x") + "|" + std::string(2000, '1') + "\n";
    write_file(kAttempts, count_line("bob", 1) + long_line + count_line("root", 1));
    EXPECT_EQ(login_lock_attempts_update("root"), 2);
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 1) + long_line + count_line("root", 2));
}

TEST_F(Attempts, NameTooLongForALineIsRefused)
{
    // Byte 0x80 is written as "-128 ", five characters, the widest form a byte can take.
    const std::string wide(127, '\x80'); // a key of 635 characters
    write_file(kAttempts, count_line("bob", 1));
    EXPECT_EQ(login_lock_attempts_update(wide.c_str()), -1);
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 1));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].text, "failed to write to /var/db/login-attempts: File name too long");
    // The longest names that fit still count.
    const std::string fits(119, '\x80'); // 595 characters of key
    EXPECT_EQ(login_lock_attempts_update(fits.c_str()), 1);
    // A result of 2 proves that the long line written by the first call is found again by its key.
    EXPECT_EQ(login_lock_attempts_update(fits.c_str()), 2);
}
