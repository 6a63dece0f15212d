// store_rewrite_fuzz.cpp - the operations that rewrite a store file: the
// removal of a user's lines (login_lock_attempts_clear, login_lock_clear),
// the failed-login counter (login_lock_attempts_update) and the unlocking
// of every account (login_lock_clear_all).
//
// Input: one byte that picks the operation, a user name up to the first
// NUL, then the store file's content.  For login_lock_clear_all the "name"
// is the counter file's content instead and the rest the lock file's.
//
// Besides not crashing, every operation must leave exactly the content that
// the format defines (fuzz_store.h): each other user's line byte for byte
// and in order, the user's own lines removed or raised, the lines without
// "|" gone only where a rewrite took place, and no temporary file behind.
#include "fuzz_store.h"
#include "orvex-ui-util.h"

#include <climits>
#include <cstdlib>
#include <string>

using namespace orvex::fuzz;

namespace {

enum Op { kAttemptsClear, kClear, kAttemptsUpdate, kClearAll, kOps };

struct Outcome {
    int result;
    std::string content;
};

// A counter line as the library writes it; lines beyond the 611-character
// limit are never written.
std::optional<std::string> counter_line(const std::string &key, long count)
{
    std::string line = key + "|" + std::to_string(count) + "\n";
    if (line.size() > 611)
        return std::nullopt;
    return line;
}

// login_lock_attempts_update on a counter file holding `content`.
Outcome attempts_update(const std::string &content, const std::string &user)
{
    const std::string key = key_of(user);
    const auto first = counter_line(key, 1);
    if (content.empty())
        return first ? Outcome{1, *first} : Outcome{-1, content};
    std::string out;
    int result = 0;
    for (std::string_view line : whole_lines(content)) {
        auto name = name_field(line);
        if (!name)
            continue;
        if (*name != key) {
            out.append(line);
            continue;
        }
        // The count reads as strtol() in base 0 reads it, and must be
        // followed by the end of the line.
        std::string text(line.substr(name->size() + 1));
        char *end;
        long stored = std::strtol(text.c_str(), &end, 0);
        if (end == text.c_str() || (*end != '\0' && *end != '\n'))
            return {-1, content};
        // Counts outside the format: below 1 count as none, and the count
        // stops at the largest int.
        long raised = stored < 1 ? 1 : stored >= INT_MAX ? INT_MAX : stored + 1;
        auto updated = counter_line(key, raised);
        if (!updated)
            return {-1, content};
        out += *updated;
        result = static_cast<int>(raised);
    }
    if (result != 0)
        return {result, out};
    // No line of the user: the new line is appended, the file otherwise
    // left as it is; a last line without newline gets one first.
    if (!first)
        return {-1, content};
    std::string appended = content;
    if (appended.back() != '\n')
        appended += '\n';
    return {1, appended + *first};
}

void check_no_temporary(std::string_view input)
{
    FUZZ_CHECK(!exists(kLocksTemp) && !exists(kAttemptsTemp), "a temporary file remains", input, "", "");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const Op op = static_cast<Op>(data[0] % kOps);
    std::string_view rest = input.substr(1);
    const size_t nul = rest.find('\0');
    const std::string user(rest.substr(0, nul));
    const std::string content(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));
    clear_store();

    switch (op) {
    case kAttemptsClear: {
        write_file(kAttempts, content);
        const int rc = login_lock_attempts_clear(user.c_str());
        const std::string want = after_removal(content, key_of(user));
        const std::string got = read_file(kAttempts).value_or("<missing>");
        FUZZ_CHECK(rc == 0, "login_lock_attempts_clear's result", input, "0", std::to_string(rc));
        FUZZ_CHECK(got == want, "counter file after login_lock_attempts_clear", input, want, got);
        break;
    }
    case kClear: {
        write_file(kLocks, content);
        const int rc = login_lock_clear(user.c_str());
        bool removed;
        const std::string want = after_removal(content, key_of(user), &removed);
        const std::string got = read_file(kLocks).value_or("<missing>");
        FUZZ_CHECK(rc == (removed ? 0 : 1), "login_lock_clear's result", input, removed ? "0" : "1",
                   std::to_string(rc));
        FUZZ_CHECK(got == want, "lock file after login_lock_clear", input, want, got);
        FUZZ_CHECK(!exists(kAttempts), "login_lock_clear created the counter file", input, "", "");
        break;
    }
    case kAttemptsUpdate: {
        write_file(kAttempts, content);
        const int rc = login_lock_attempts_update(user.c_str());
        const Outcome want = attempts_update(content, user);
        const std::string got = read_file(kAttempts).value_or("<missing>");
        FUZZ_CHECK(rc == want.result, "login_lock_attempts_update's result", input,
                   std::to_string(want.result), std::to_string(rc));
        FUZZ_CHECK(got == want.content, "counter file after login_lock_attempts_update", input, want.content, got);
        FUZZ_CHECK(!exists(kLocks), "login_lock_attempts_update created the lock file", input, "", "");
        break;
    }
    case kClearAll: {
        // Every lock line's user loses the counter lines, once per line.
        const std::string &counters = user;
        write_file(kAttempts, counters);
        write_file(kLocks, content);
        const int rc = login_lock_clear_all();
        std::string want = counters;
        int counted = 0;
        for (std::string_view piece : reader_pieces(content)) {
            LockFields f = lock_fields(piece);
            if (f.count == 0)
                continue;
            ++counted;
            want = after_removal(want, key_of(decoded(f.key)));
        }
        const std::string got = read_file(kAttempts).value_or("<missing>");
        FUZZ_CHECK(rc == (counted ? 0 : 1), "login_lock_clear_all's result", input, counted ? "0" : "1",
                   std::to_string(rc));
        FUZZ_CHECK(read_file(kLocks) == std::string(), "lock file after login_lock_clear_all", input, "",
                   read_file(kLocks).value_or("<missing>"));
        FUZZ_CHECK(got == want, "counter file after login_lock_clear_all", input, want, got);
        break;
    }
    case kOps:
        break;
    }
    check_no_temporary(input);
    return 0;
}
