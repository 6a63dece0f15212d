// store_fail_closed_test.cpp - what the store must not do when it cannot
// tell: read a store beside a marked temporary file that it could not
// open, or change a store whose lock it could not take.
#include "fault_injection.h"
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"
#include "store_operations.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace orvex::test;

namespace {

class FailClosed : public SandboxTest {
protected:
    void TearDown() override
    {
        disarm();
        SandboxTest::TearDown();
    }
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// A copy-back cut short left the store torn beside its marked temporary
// file.  When the next caller cannot open that file (an I/O error, no
// descriptor left), it cannot tell whether a copy-back is to be finished:
// it must neither read the torn store nor write over the marked file, and
// a change must fail.  Once the file opens again, the copy-back is done.
// (Only the opens of the file that is there fail: a rewrite that went on
// would make its own temporary file, and remove the marked one first.)
TEST_F(FailClosed, RecoveryThatCannotOpenTheTemporaryFileTouchesNothing)
{
    set_time(kOperationsNow);
    const std::string locks = lock_line("bob", 1, 9000) + lock_line("eve", 1, 9000) + lock_line("root", 1, 9000);
    const std::string counts = count_line("bob", 2) + count_line("eve", 1) + count_line("root", 3);
    // What a lost block in the middle of a copy-back leaves.
    auto torn = [](const std::string &whole) {
        return whole.substr(0, 20) + std::string(12, '\0') + whole.substr(32);
    };
    struct Call_ {
        const char *name;
        bool lock_file; // the store that is torn: the lock file, or the counter file
        std::function<int()> run;
        int success; // its result on the whole store; -2: a query, whose answer is not asked
    } table[] = {
        {"clear", true, [] { return login_lock_clear("bob"); }, 0},
        {"clear_all", true, [] { return login_lock_clear_all(); }, 0},
        {"add", true, [] { return login_lock_add(1, "zed"); }, 0},
        {"find", true, [] { login_lock_record r{}; return login_lock_find("bob", &r); }, -2},
        {"count", true, [] { return login_lock_count(); }, -2},
        {"attempts_clear", false, [] { return login_lock_attempts_clear("bob"); }, 0},
        {"update", false, [] { return login_lock_attempts_update("bob"); }, 3},
    };
    for (int error : {EIO, EMFILE}) {
        for (const Call_ &c : table) {
            SCOPED_TRACE(std::string(c.name) + (error == EIO ? ", EIO" : ", EMFILE"));
            const std::string store = c.lock_file ? kLocks : kAttempts, temp = store + "+";
            const std::string &whole = c.lock_file ? locks : counts;
            orvex::sandbox::clear_store();
            write_file(kLocks, c.lock_file ? torn(locks) : locks);
            write_file(kAttempts, c.lock_file ? counts : torn(counts));
            write_file(temp, whole, 0700);

            arm({Call::open, 1, 1L << 40, error, false, temp.c_str(), O_CREAT});
            const int result = c.run();
            const bool struck = fired();
            disarm();
            ASSERT_TRUE(struck);
            EXPECT_EQ(read_file(store), torn(whole));
            EXPECT_EQ(read_file(temp), whole);
            EXPECT_EQ(mode_of(temp), 0700u);
            if (c.success != -2) {
                EXPECT_NE(result, c.success);
            }

            // The next caller that can open it completes the copy-back.
            c.lock_file ? login_lock_count() : login_lock_attempts_clear("nobody");
            EXPECT_EQ(read_file(store), whole);
            EXPECT_FALSE(file_exists(temp));
        }
    }
}

// A store file whose lock cannot be taken is not changed: without the
// lock, another process's change could be lost.  With no lock to be had,
// no call changes anything, and every change fails.
TEST_F(FailClosed, LockThatCannotBeTakenLeavesTheStoreUnchanged)
{
    set_time(kOperationsNow);
    for (const Operation &op : store_operations()) {
        SCOPED_TRACE(op.name);
        orvex::sandbox::clear_store();
        write_file(kLocks, op.before.locks);
        write_file(kAttempts, op.before.attempts);
        clear_records();
        arm({Call::flock, 1, 1L << 40, ENOLCK, false});
        const int result = op.run();
        const long locks_asked = calls(Call::flock);
        disarm();
        EXPECT_GT(locks_asked, 0);
        EXPECT_EQ(read_file(kLocks), op.before.locks);
        EXPECT_EQ(read_file(kAttempts), op.before.attempts);
        EXPECT_FALSE(file_exists(std::string(kLocks) + "+") || file_exists(std::string(kAttempts) + "+"));
        if (op.primary != Primary::none) {
            EXPECT_NE(result, op.success);
        }
    }
}
