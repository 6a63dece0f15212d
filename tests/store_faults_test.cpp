// store_faults_test.cpp - every store-changing operation with each of its
// system calls failing in turn, and the completion of a copy-back that a
// killed process left half done.
#include "fault_injection.h"
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"
#include "store_operations.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvex::test;

namespace {

class Faults : public SandboxTest {
protected:
    void TearDown() override
    {
        disarm();
        SandboxTest::TearDown();
    }
};

const long kNow = kOperationsNow;

void put(const Files &f)
{
    orvex::sandbox::clear_store();
    write_file(kLocks, f.locks);
    write_file(kAttempts, f.attempts);
}

Files get() { return {read_file(kLocks), read_file(kAttempts)}; }

bool temp_left() { return file_exists(std::string(kLocks) + "+") || file_exists(std::string(kAttempts) + "+"); }

} // namespace

TEST_F(Faults, EveryFailingCallLeavesOldOrNewContent)
{
    struct Kind {
        const char *name;
        Call call;
        int error;
        bool short_write;
    } kinds[] = {
        {"EIO", Call::any, EIO, false},
        {"ENOSPC", Call::any, ENOSPC, false},
        {"EINTR", Call::any, EINTR, false},
        {"short write", Call::write, ENOSPC, true},
    };
    set_time(kNow);
    long injected = 0;
    for (const Operation &op : store_operations()) {
        put(op.before);
        arm({Call::any, 1L << 40, 1, 0, false});
        ASSERT_EQ(op.run(), op.success) << op.name;
        const long total = calls(Call::any), writes = calls(Call::write);
        disarm();
        ASSERT_EQ(get().locks, op.after.locks) << op.name;
        ASSERT_EQ(get().attempts, op.after.attempts) << op.name;
        ASSERT_GT(total, 5) << op.name;

        for (const Kind &kind : kinds) {
            const long n_max = kind.call == Call::write ? writes : total;
            for (long n = 1; n <= n_max; ++n) {
                SCOPED_TRACE(std::string(op.name) + ", " + kind.name + " at call " + std::to_string(n));
                put(op.before);
                clear_records();
                arm({kind.call, n, 1, kind.error, kind.short_write});
                const int result = op.run();
                const bool struck = fired();
                disarm();
                ASSERT_TRUE(struck);
                ++injected;
                // The next call of any operation completes whatever the
                // failing one left (a temporary file it could not remove).
                login_lock_count();
                login_lock_attempts_clear("nobody");
                const Files now = get();
                EXPECT_TRUE(now.locks == op.before.locks || now.locks == op.after.locks) << now.locks;
                EXPECT_TRUE(now.attempts == op.before.attempts || now.attempts == op.after.attempts) << now.attempts;
                if (op.primary != Primary::none) {
                    const std::string &primary = op.primary == Primary::locks ? now.locks : now.attempts;
                    const std::string &fresh = op.primary == Primary::locks ? op.after.locks : op.after.attempts;
                    EXPECT_EQ(result == op.success, primary == fresh) << "result " << result;
                }
                if (op.primary != Primary::none && result == -1) {
                    EXPECT_FALSE(log_lines().empty()) << "a failure without its message";
                    for (const LogLine &l : log_lines())
                        EXPECT_EQ(l.priority, 3) << l.text;
                }
                EXPECT_FALSE(temp_left());

                // And the same call, without the fault, works normally.
                put(op.before);
                EXPECT_EQ(op.run(), op.success);
                EXPECT_EQ(get().locks, op.after.locks);
                EXPECT_EQ(get().attempts, op.after.attempts);
            }
        }
    }
    std::printf("%ld failing calls injected over %zu operations\n", injected, store_operations().size());
}

TEST_F(Faults, CutShortCopyBackIsCompletedBeforeAnyRead)
{
    // A rewrite was killed during its copy-back: the store holds a mix, the
    // temporary file the whole new content, marked complete.
    set_time(kNow);
    const std::string fresh = lock_line("bob", 1, 9000) + lock_line("eve", 1, 9000);
    write_file(kLocks, lock_line("bob", 1, 9000) + "114 111 1");
    write_file(std::string(kLocks) + "+", fresh, 0700);
    EXPECT_EQ(login_lock_count(), 2);
    EXPECT_EQ(read_file(kLocks), fresh);
    EXPECT_FALSE(file_exists(std::string(kLocks) + "+"));
    struct stat st;
    ASSERT_EQ(stat(kLocks, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A temporary file without the mark is a rewrite that never began its
    // copy-back: the store is whole, and the file goes.
    write_file(std::string(kAttempts), count_line("root", 2));
    write_file(std::string(kAttempts) + "+", "partial", 0600);
    EXPECT_EQ(login_lock_attempts_update("root"), 3);
    EXPECT_EQ(read_file(kAttempts), count_line("root", 3));
    EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
}

// A lock over an expired one: the expired line is dropped and the new one
// added under one hold.  Whatever call fails, the lock file is never left
// with the expired line and the new one together (the next lookup, which
// the first line decides, would drop both).
TEST_F(Faults, ALockOverAnExpiredOneIsNeverAddedBehindIt)
{
    set_time(kNow);
    const std::string bob = lock_line("bob", 1, 9000), expired = lock_line("root", 1, 10);
    const std::string before = expired + bob, after = bob + lock_line("root", kNow, kNow + 60);
    put({before, count_line("root", 3)});
    arm({Call::any, 1L << 40, 1, 0, false});
    ASSERT_EQ(login_lock_add(1, "root"), 0);
    const long total = calls(Call::any);
    disarm();
    ASSERT_EQ(get().locks, after);
    for (int error : {EIO, ENOSPC}) {
        for (long n = 1; n <= total; ++n) {
            SCOPED_TRACE("error " + std::to_string(error) + " at call " + std::to_string(n));
            put({before, count_line("root", 3)});
            arm({Call::any, n, 1, error, false});
            const int result = login_lock_add(1, "root");
            disarm();
            const std::string now = get().locks;
            EXPECT_TRUE(now == before || now == after || now == bob) << now;
            EXPECT_EQ(result == 0, now == after) << now;
        }
    }
}
