// lock_readers_fuzz.cpp - the readers of /var/db/login-locks over any
// content: walk, count, expired-by-user and find.
//
// The input is the lock file's content.  Each reader's answer is compared
// with the line format read plainly (fuzz_store.h): the pieces of at most
// 611 characters, the strtok() fields, a lock in force while the clock is
// at or before its unlock time.  The users asked about are those whose keys
// the file holds, so the lookups meet their lines.  find drops an expired
// lock of its user; the file must then hold what the removal defines, byte
// for byte, and no temporary file may remain.
#include "fuzz_store.h"
#include "orvex-ui-util.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace orvex::fuzz;

namespace {

struct Lock {
    std::string user;
    int32_t lock_time, unlock_time;
    bool operator==(const Lock &) const = default;
};

std::string show(const std::vector<Lock> &locks)
{
    std::string out;
    for (const Lock &l : locks)
        out += l.user + "|" + std::to_string(l.lock_time) + "|" + std::to_string(l.unlock_time) + ";";
    return out;
}

// Whether a lock whose unlock time is `unlock` is in force at the clock:
// 2147483647 has no end; any other time stands for the moment nearest the
// clock with the same low 32 bits (of two exactly as near, the earlier).
bool in_force_now(int32_t unlock)
{
    if (unlock == INT32_MAX)
        return true;
    int64_t best = unlock;
    for (int64_t k : {-1, 1}) {
        const int64_t c = unlock + k * (INT64_C(1) << 32);
        const int64_t d = c > kNow ? c - kNow : kNow - c, bd = best > kNow ? best - kNow : kNow - best;
        if (d < bd || (d == bd && c < best))
            best = c;
    }
    return best >= kNow;
}

// The locks in force that the walk must report, in file order.
std::vector<Lock> in_force(std::string_view content)
{
    std::vector<Lock> out;
    for (std::string_view piece : reader_pieces(content)) {
        LockFields f = lock_fields(piece);
        if (f.count < 3)
            continue;
        auto lock = time_value(f.lock_time), unlock = time_value(f.unlock_time);
        if (!lock || !unlock || !in_force_now(*unlock))
            continue;
        out.push_back({decoded(f.key).substr(0, 64), *lock, *unlock});
    }
    return out;
}

void collect(login_lock_record *record, void *arg)
{
    size_t len = strnlen(record->ll_user, sizeof record->ll_user);
    FUZZ_CHECK(len < sizeof record->ll_user, "walk's record holds an unterminated name", "", "", "");
    static_cast<std::vector<Lock> *>(arg)->push_back(
        {std::string(record->ll_user, len), record->ll_lock_time, record->ll_unlock_time});
}

// What the lookups of one user must find: the result of expired-by-user
// (the last complete line decides) and of find (the first decides).
struct Lookup {
    int expired = 0;
    bool found = false; // a first complete line exists
    Lock first{};
};

Lookup lookup(std::string_view content, const std::string &user)
{
    Lookup out;
    const std::string key = key_of(user);
    for (std::string_view piece : reader_pieces(content)) {
        LockFields f = lock_fields(piece);
        if (f.count < 3 || f.key != key)
            continue;
        auto lock = time_value(f.lock_time), unlock = time_value(f.unlock_time);
        if (!lock || !unlock)
            continue;
        out.expired = !in_force_now(*unlock);
        if (!out.found) {
            out.found = true;
            out.first = {user.substr(0, 64), *lock, *unlock};
        }
    }
    return out;
}

void check_find(const std::string &user)
{
    const std::string before = read_file(kLocks).value_or("");
    const Lookup want = lookup(before, user);

    const int expired = login_lock_is_expired_by_user(user.c_str());
    FUZZ_CHECK(expired == want.expired, "login_lock_is_expired_by_user", before,
               user + " -> " + std::to_string(want.expired), std::to_string(expired));

    login_lock_record record;
    std::memset(&record, 0x55, sizeof record);
    const int rc = login_lock_find(user.c_str(), &record);
    const std::string after = read_file(kLocks).value_or("<missing>");
    const bool locked = want.found && in_force_now(want.first.unlock_time);
    FUZZ_CHECK(rc == (locked ? 0 : -1), "login_lock_find's result", before,
               user + " -> " + std::to_string(locked ? 0 : -1), std::to_string(rc));
    if (want.found) {
        Lock got{std::string(record.ll_user, strnlen(record.ll_user, sizeof record.ll_user)),
                 record.ll_lock_time, record.ll_unlock_time};
        FUZZ_CHECK(got == want.first, "login_lock_find's record", before, show({want.first}), show({got}));
    }
    // Only an expired first lock changes the file: every line of the user
    // goes, with the lines that hold no "|".
    const std::string expected = want.found && !locked ? after_removal(before, key_of(user)) : before;
    FUZZ_CHECK(after == expected, "lock file after login_lock_find", before, expected, after);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    clear_store();
    write_file(kLocks, content);

    std::vector<Lock> walked;
    const int n = login_lock_walk(collect, &walked);
    const std::vector<Lock> want = in_force(content);
    FUZZ_CHECK(walked == want, "locks reported by login_lock_walk", content, show(want), show(walked));
    FUZZ_CHECK(n == static_cast<int>(walked.size()), "login_lock_walk's count", content,
               std::to_string(walked.size()), std::to_string(n));
    FUZZ_CHECK(login_lock_count() == n, "login_lock_count", content, std::to_string(n), "");
    FUZZ_CHECK(read_file(kLocks) == std::string(content), "a walk changed the lock file", content, "", "");

    // The users whose keys the file holds (the first few), and root.
    std::set<std::string> users{"root"};
    for (std::string_view piece : reader_pieces(content)) {
        if (users.size() >= 3)
            break;
        LockFields f = lock_fields(piece);
        if (f.count > 0)
            users.insert(decoded(f.key));
    }
    for (const std::string &user : users)
        check_find(user);
    FUZZ_CHECK(!exists(kLocksTemp) && !exists(kAttemptsTemp), "a temporary file remains", content, "", "");
    FUZZ_CHECK(!exists(kAttempts), "a reader created the counter file", content, "", "");
    return 0;
}
