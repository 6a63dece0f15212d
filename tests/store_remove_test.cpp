// store_remove_test.cpp - unlocking one account, forgetting failed logins,
// unlocking every account.
#include "fault_injection.h"
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::test;

namespace {

// Writes exact lines into the lock and counter files, makes one removal call, and compares the
// return value, the bytes left, the recorded events and the log lines. For the two lock removals 0
// means that a lock went, 1 that there was none and -1 that the work failed. A removal writes the
// lines to keep into a temporary file, named like the store with a "+" added, and copies it back
// while the store is locked. The last tests break that path at one step after another.
class Unlock : public SandboxTest {};

const std::string kUnlocked = "LIBVYK_LOGIN_ACCOUNT_UNLOCKED";
const std::string kNotLocked = "LIBVYK_LOGIN_ACCOUNT_NOT_LOCKED";
const std::string kNotUnlocked = "LIBVYK_LOGIN_ACCT_NOT_UNLOCKED";
// This tag, with ACCOUNTS in the plural, belongs to clearing all; the singular one above is for a
// single user who had no lock.
const std::string kNoneLocked = "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED";

} // namespace

TEST_F(Unlock, ClearRemovesLockAndCounter)
{
    // Root stands in the middle, so a line on either side has to survive the rewrite in its old
    // order.
    write_file(kLocks, lock_line("bob", 1, 2) + lock_line("root", 100, 400) + lock_line("eve", 5, 6));
    write_file(kAttempts, count_line("root", 3) + count_line("bob", 1));
    EXPECT_EQ(login_lock_clear("root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2) + lock_line("eve", 5, 6));
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 1));

    ASSERT_EQ(events().size(), 1u);
    const Event &e = events()[0];
    EXPECT_EQ(e.priority, 37);
    EXPECT_EQ(e.tag, kUnlocked);
    EXPECT_EQ(e.tags, errmsg_orvex_ui_util_tags[4]);
    EXPECT_EQ(e.args, std::vector<std::string>{"root"});
    EXPECT_EQ(e.message, "LIBVYK_LOGIN_ACCOUNT_UNLOCKED: Account for user 'root' has been unlocked for logins");
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(file_exists(std::string(kLocks) + "+"));
    EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
}

TEST_F(Unlock, ClearWithoutLockFile)
{
    write_file(kAttempts, count_line("root", 3) + count_line("bob", 1));
    // The return value speaks of the lock alone: it is 1 although the same call removes root's
    // counter.
    EXPECT_EQ(login_lock_clear("root"), 1);
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 1));
    EXPECT_FALSE(file_exists(kLocks));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].tag, kNotLocked);
    EXPECT_EQ(events()[0].priority, 37);
    EXPECT_EQ(events()[0].tags, errmsg_orvex_ui_util_tags[3]);
    EXPECT_EQ(events()[0].args, std::vector<std::string>{"root"});
}

TEST_F(Unlock, ClearOfUserWithoutLockLeavesFileUntouched)
{
    // A rewrite drops lines without a separator, so such a line still being there shows that the
    // file was not rewritten.
    const std::string locks = lock_line("bob", 1, 2) + "no separator here\n";
    write_file(kLocks, locks);
    EXPECT_EQ(login_lock_clear("root"), 1);
    EXPECT_EQ(read_file(kLocks), locks); // the line without "|" stays: nothing was removed
    EXPECT_EQ(event_tags(), std::vector<std::string>{kNotLocked});
}

TEST_F(Unlock, AttemptsClear)
{
    EXPECT_EQ(login_lock_attempts_clear("root"), 1) << "no counter file";
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_lines().empty());

    const std::string others = count_line("bob", 2) + "garbage\n";
    write_file(kAttempts, others);
    // Here 0 does not mean that a counter was found; a missing file is what gives 1.
    EXPECT_EQ(login_lock_attempts_clear("root"), 0);
    EXPECT_EQ(read_file(kAttempts), others);

    write_file(kAttempts, count_line("root", 2) + "garbage\n" + count_line("bob", 2));
    EXPECT_EQ(login_lock_attempts_clear("root"), 0);
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 2)) << "lines without a separator go with a rewrite";
    EXPECT_TRUE(events().empty()) << "the counter file reports no events";
}

TEST_F(Unlock, KeysMatchWhole)
{
    // "97 " is a prefix of "97 98 ": neither removal touches the other.
    write_file(kLocks, lock_line("a", 1, 2) + lock_line("ab", 3, 4));
    EXPECT_EQ(login_lock_clear("ab"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("a", 1, 2));
    write_file(kLocks, lock_line("a", 1, 2) + lock_line("ab", 3, 4));
    EXPECT_EQ(login_lock_clear("a"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("ab", 3, 4));
}

TEST_F(Unlock, DuplicateLinesGoWithOneEvent)
{
    // Bob's line lies between the two, so the removal must go on after its first match.
    write_file(kLocks, lock_line("root", 1, 2) + lock_line("bob", 1, 2) + lock_line("root", 3, 4));
    EXPECT_EQ(login_lock_clear("root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2));
    EXPECT_EQ(event_tags(), std::vector<std::string>{kUnlocked});
}

TEST_F(Unlock, LongLinesAreCarriedOverWhole)
{
    // Lines beyond the 611-character limit of the format are kept intact,
    // never cut or glued to their neighbours.
    const std::string long_line = key("x") + "|" + std::string(1500, '7') + "|9\n";
    // The long line has 1508 characters, which in pieces of 611 would be 611, 611 and 286. The
    // middle piece would be all sevens with no separator, so a rewrite judging pieces one by one
    // would drop it.
    const std::string locks = lock_line("bob", 1, 2) + long_line + lock_line("root", 1, 2) + lock_line("eve", 3, 4);
    write_file(kLocks, locks);
    EXPECT_EQ(login_lock_clear("root"), 0);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2) + long_line + lock_line("eve", 3, 4));
}

TEST_F(Unlock, LastLineWithoutNewlineSurvives)
{
    // The rewrite must not add the missing newline to bob's line, nor lose the line for lack of
    // it.
    write_file(kLocks, lock_line("root", 1, 2) + key("bob") + "|1|2");
    EXPECT_EQ(login_lock_clear("root"), 0);
    EXPECT_EQ(read_file(kLocks), key("bob") + "|1|2");
}

TEST_F(Unlock, ClearAll)
{
    write_file(kLocks, "");
    EXPECT_EQ(login_lock_clear_all(), 1);
    EXPECT_EQ(read_file(kLocks), "");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].tag, kNoneLocked);
    EXPECT_EQ(events()[0].tags, errmsg_orvex_ui_util_tags[1]);
    EXPECT_TRUE(events()[0].args.empty());
    EXPECT_EQ(events()[0].message, "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED: No user accounts were locked.");

    // Events pile up within a test, so the first call's event has to go before the second call's
    // is counted.
    clear_records();
    // The unlock times 2 and 2000000000 show that clearing all takes locks whatever their time.
    // Bob has a lock without a counter and carol a counter without a lock.
    write_file(kLocks, lock_line("root", 1, 2) + lock_line("bob", 1, 2000000000) + lock_line("eve", 1, 2));
    write_file(kAttempts, count_line("root", 3) + count_line("carol", 1) + count_line("eve", 2));
    EXPECT_EQ(login_lock_clear_all(), 0);
    EXPECT_EQ(read_file(kLocks), "");
    // Only users whose lock was removed lose their counter, so carol's failed logins are still
    // remembered.
    EXPECT_EQ(read_file(kAttempts), count_line("carol", 1));
    ASSERT_EQ(events().size(), 1u) << "no event names the single users";
    EXPECT_EQ(events()[0].tag, kUnlocked);
    EXPECT_EQ(events()[0].args, std::vector<std::string>{"[all]"});
}

TEST_F(Unlock, ClearAllWithoutLockFile)
{
    EXPECT_EQ(login_lock_clear_all(), 1);
    EXPECT_EQ(event_tags(), std::vector<std::string>{kNoneLocked});
    EXPECT_FALSE(file_exists(kLocks));
}

TEST_F(Unlock, WaitsForAnotherHolderAndWorksOnWhatItLeft)
{
    write_file(kLocks, lock_line("root", 1, 2));
    // One pipe tells the parent that the child holds the lock, the other tells the child that the
    // parent is about to ask for it.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        // Holds the lock file, then changes it before letting go.
        int fd = open(kLocks, O_RDWR);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        // The pause gives the parent time to block on the lock; without it the child could be done
        // first and no waiting would be tested.
        usleep(200 * 1000);
        // The new content is longer than the old single line, so writing from offset 0 leaves no
        // remains. Had the parent read before getting the lock, bob and eve would be missing from
        // its result.
        const std::string content = lock_line("bob", 1, 2) + lock_line("root", 5, 6) + lock_line("eve", 1, 2);
        (void)!pwrite(fd, content.data(), content.size(), 0);
        // The child opened the file after the fork, so the parent shares no descriptor for it and
        // the exit releases the lock.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    // Waits for the child's lock, then sees the child's content.
    EXPECT_EQ(login_lock_clear("root"), 0);
    int status;
    waitpid(child, &status, 0);
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 2) + lock_line("eve", 1, 2));
}

TEST_F(Unlock, TemporaryFileThatCannotBeCreated)
{
    // A directory with a file in it where the temporary file would go: it
    // cannot be removed, so no temporary file can be made.
    write_file(kLocks, lock_line("root", 1, 2));
    ASSERT_EQ(mkdir("/var/db/login-locks+", 0700), 0);
    write_file("/var/db/login-locks+/x", "x");
    EXPECT_EQ(login_lock_clear("root"), -1);
    EXPECT_EQ(read_file(kLocks), lock_line("root", 1, 2));
    ASSERT_EQ(log_lines().size(), 2u);
    EXPECT_EQ(log_lines()[0].text, "refusing /var/db/login-locks+: it is not a regular file");
    EXPECT_EQ(log_lines()[1].priority, 3);
    EXPECT_EQ(log_lines()[1].text, "failed to remove /var/db/login-locks+: Directory not empty");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].tag, kNotUnlocked);
    EXPECT_EQ(events()[0].priority, 35);
    EXPECT_EQ(events()[0].tags, errmsg_orvex_ui_util_tags[5]);
    EXPECT_EQ(events()[0].args, std::vector<std::string>{"root"});
    unlink("/var/db/login-locks+/x");
    rmdir("/var/db/login-locks+");
}

TEST_F(Unlock, TemporaryFileThatCannotBeLockedIsRemoved)
{
    write_file(kLocks, lock_line("root", 1, 2));
    // The store's lock is the first, the temporary file's the second.
    arm({Call::flock, 2, 1, EIO, false});
    EXPECT_EQ(login_lock_clear("root"), -1);
    // The fault is switched off before the checks, so that their own file calls are the real ones.
    disarm();
    EXPECT_EQ(read_file(kLocks), lock_line("root", 1, 2));
    EXPECT_FALSE(file_exists("/var/db/login-locks+"));
    ASSERT_EQ(log_lines().size(), 1u);
    // A failed lock on the temporary file is reported as a failed open, with the error text of the
    // lock call.
    EXPECT_EQ(log_lines()[0].text, "failed to open /var/db/login-locks+ for writing: Input/output error");
    EXPECT_EQ(event_tags(), std::vector<std::string>{kNotUnlocked});
}

TEST_F(Unlock, FailedCopyBackLeavesStoreAndReports)
{
    // Bob's line gives the rewrite something to put in the temporary file; that is the first
    // write, which makes the copy's write the second.
    write_file(kLocks, lock_line("root", 1, 2) + lock_line("bob", 1, 2));
    // The copy back's own write fails (the first write to the temporary
    // file succeeds).
    arm({Call::write, 2, 1, ENOSPC, false});
    EXPECT_EQ(login_lock_clear("root"), -1);
    disarm();
    EXPECT_FALSE(file_exists("/var/db/login-locks+"));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].text, "failed to copy /var/db/login-locks+ to /var/db/login-locks");
    EXPECT_EQ(event_tags(), std::vector<std::string>{kNotUnlocked});
}

TEST_F(Unlock, FailedWriteToTemporaryFileIsNeverCopied)
{
    const std::string locks = lock_line("root", 1, 2) + lock_line("bob", 1, 2);
    write_file(kLocks, locks);
    arm({Call::write, 1, 1, ENOSPC, false});
    EXPECT_EQ(login_lock_clear("root"), -1);
    disarm();
    // The temporary file lacks bob's line after the failed write, so copying it back would have
    // lost his lock.
    EXPECT_EQ(read_file(kLocks), locks);
    EXPECT_FALSE(file_exists("/var/db/login-locks+"));
    ASSERT_EQ(log_lines().size(), 1u);
    // The message names the user being unlocked, although the line that could not be written is
    // bob's.
    EXPECT_EQ(log_lines()[0].text, "failed to write entry for user root: No space left on device");
    EXPECT_EQ(event_tags(), std::vector<std::string>{kNotUnlocked});
}
