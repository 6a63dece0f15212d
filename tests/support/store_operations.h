// store_operations.h - the store-changing operations that the fault
// and power-cut tests put through their paces, each with the store before
// it and the store that a successful call leaves.
#ifndef ORVEX_TEST_STORE_OPERATIONS_H
#define ORVEX_TEST_STORE_OPERATIONS_H

#include "orvex-ui-util.h"
#include "store_lines.h"

#include <functional>
#include <string>
#include <vector>

namespace orvex::test {

struct Files {
    std::string locks, attempts;
};

enum class Primary { locks, attempts, none };

// One store-changing operation: the store before, the call, and what a
// successful call leaves.  The result reports on the primary file: it holds
// the new content exactly when the result is the success value.
struct Operation {
    const char *name;
    Files before, after;
    std::function<int()> run;
    int success;
    Primary primary;
};

// The clock the operations run at.
inline constexpr long kOperationsNow = 5000;

// The operations on stores that begin with `others`: lines of users that no
// operation touches (lock lines of users without a count, count lines of
// users without a lock), before and after alike.  A file that the
// operation needs empty stays empty.  With `others_last` those lines follow
// the operation's own instead (a line that an operation appends still goes
// at the end), so that a change near the start of a file moves all that
// follows it.
inline std::vector<Operation> store_operations(const Files &others = {}, bool others_last = false)
{
    const std::string root_lock = lock_line("root", 1, 9000), bob_lock = lock_line("bob", 1, 9000);
    const std::string expired = lock_line("root", 1, 10);
    const std::string root3 = count_line("root", 3), bob1 = count_line("bob", 1);
    auto L = [&](const std::string &own) { return others_last ? own + others.locks : others.locks + own; };
    auto A = [&](const std::string &own) { return others_last ? own + others.attempts : others.attempts + own; };
    const long now = kOperationsNow;
    return {
        {"clear", {L(root_lock + bob_lock), A(root3 + bob1)}, {L(bob_lock), A(bob1)},
         [] { return login_lock_clear("root"); }, 0, Primary::locks},
        {"attempts_clear", {L(root_lock), A(root3 + bob1)}, {L(root_lock), A(bob1)},
         [] { return login_lock_attempts_clear("root"); }, 0, Primary::attempts},
        {"clear_all", {L(root_lock), A(root3 + bob1)}, {"", A(bob1)}, [] { return login_lock_clear_all(); }, 0,
         Primary::locks},
        // No locked user has a count: the counter file is not rewritten.
        {"clear_all, no counts", {L(root_lock), A(bob1)}, {"", A(bob1)}, [] { return login_lock_clear_all(); }, 0,
         Primary::locks},
        {"add", {L(bob_lock), A("")}, {L(bob_lock) + lock_line("root", now, now + 60), A("")},
         [] { return login_lock_add(1, "root"); }, 0, Primary::locks},
        {"update existing", {L(bob_lock), A(bob1 + root3)}, {L(bob_lock), A(bob1 + count_line("root", 4))},
         [] { return login_lock_attempts_update("root"); }, 4, Primary::attempts},
        {"update new", {L(""), A(bob1)}, {L(""), A(bob1) + count_line("root", 1)},
         [] { return login_lock_attempts_update("root"); }, 1, Primary::attempts},
        {"update empty", {L(""), ""}, {L(""), count_line("root", 1)},
         [] { return login_lock_attempts_update("root"); }, 1, Primary::attempts},
        {"find drops expired", {L(expired + bob_lock), A(root3 + bob1)}, {L(bob_lock), A(bob1)},
         [] {
             login_lock_record r{};
             return login_lock_find("root", &r);
         },
         -1, Primary::none},
    };
}

} // namespace orvex::test

#endif
