// store_null_user_test.cpp - a null pointer where a user name belongs: every
// function answers as a failed call does (or "not locked" where it has no
// failure value), crashes nothing, writes nothing and emits no event.
#include "in_child.h"
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace orvex::test;

namespace {

class NullUser : public SandboxTest {};

// Each table row turns one call's answer into text, so that integers and filled buffers are
// compared the same way. Every row starts from the same two files and must leave them byte for
// byte as they were.
TEST_F(NullUser, AnswersAsAFailedCallAndWritesNothing)
{
    // A lock in force, an expired one and counts: each call has something
    // it could wrongly change.
    const std::string locks = lock_line("root", 1, 2145916800) + lock_line("bob", 1, 10);
    const std::string counts = count_line("root", 2) + count_line("bob", 4);
    struct Case {
        const char *what;
        std::function<std::string()> call;
        const char *expected;
    };
    // Adapts the functions that answer through a buffer. The quotes make an empty answer visible
    // as "".
    auto text_of = [](void (*fn)(char *, const char *)) {
        return [fn] {
            char dst[LOGIN_LOCK_HEXUSER_SIZE];
            // The filler shows whether the function wrote its terminator: an untouched buffer
            // would come back as a run of x, not as an empty string.
            std::memset(dst, 'x', sizeof dst);
            fn(dst, nullptr);
            // strnlen stops at the buffer's end, so a missing terminator cannot lead to a read
            // beyond it.
            return std::string("\"") + std::string(dst, strnlen(dst, sizeof dst)) + "\"";
        };
    };
    const Case cases[] = {
        {"login_lock_attempts_update", [] { return std::to_string(login_lock_attempts_update(nullptr)); }, "-1"},
        {"login_lock_add", [] { return std::to_string(login_lock_add(10, nullptr)); }, "-1"},
        {"login_lock_clear", [] { return std::to_string(login_lock_clear(nullptr)); }, "-1"},
        {"login_lock_attempts_clear", [] { return std::to_string(login_lock_attempts_clear(nullptr)); }, "-1"},
        {"login_lock_find",
         [] {
             login_lock_record r{};
             return std::to_string(login_lock_find(nullptr, &r));
         },
         "-1"},
        {"login_lock_is_expired_by_user", [] { return std::to_string(login_lock_is_expired_by_user(nullptr)); },
         "0"},
        {"login_lock_get_hexuser", text_of(login_lock_get_hexuser), "\"\""},
        {"login_lock_get_user", text_of(login_lock_get_user), "\"\""},
        {"privileges_become_user", [] { return std::to_string(privileges_become_user(nullptr)); }, "0"},
        {"privileges_become_realuser", [] { return std::to_string(privileges_become_realuser(nullptr)); }, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row afresh, so that damage done by one call is not blamed on the next.
        orvex::sandbox::clear_store();
        write_file(kLocks, locks);
        write_file(kAttempts, counts);
        // A crash ends only the child, and the remaining rows still run. The events are counted
        // inside it, because what the child records in its own memory does not reach the parent.
        ChildOutcome out = in_child([&] { return c.call() + " events=" + std::to_string(events().size()); }, 5);
        // A null user in login_lock_add, for example, must give "-1 events=0".
        EXPECT_EQ(out.summary(), std::string(c.expected) + " events=0");
        EXPECT_EQ(read_file(kLocks), locks);
        EXPECT_EQ(read_file(kAttempts), counts);
        // A rewrite goes through a temporary file named after the store with a plus sign added, so
        // one left here would show that a rewrite had begun.
        EXPECT_FALSE(file_exists(std::string(kLocks) + "+"));
        EXPECT_FALSE(file_exists(std::string(kAttempts) + "+"));
    }
}

} // namespace
