// store_power_cut_test.cpp - power cuts at every point of every
// store-changing operation: each state of /var/db that the persistence
// model of power_cut.h allows is set up, and the next callers (a query,
// then a rewrite) must find each file holding its old or its complete new
// content, every line whole and every other user's line in its place.
// Once a call has returned, every state must hold what it left: the new
// content after a success, and after a failure what the failing call left
// (the old content, where the copy-back failed and put it back).  The
// failing calls are every write, truncation and sync of the operation
// failing in turn.
#include "orvex-ui-util.h"
#include "power_cut.h"
#include "store_fixture.h"
#include "store_lines.h"
#include "store_operations.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using namespace orvex::test;
namespace pc = orvex::test::power_cut;

namespace {

class PowerCut : public SandboxTest {};

constexpr size_t kBlock = 4096;
// Each padded file ends this far short of a block's end, so that a line
// appended to it straddles the boundary.
constexpr size_t kShortOfBlock = 8;

// Lines of users that no operation touches, `length` bytes in all (at
// least one line's worth): lock lines in force for `lock_file`, count lines
// otherwise.  Their numbers have leading zeros to make the lines long and
// few (clear-all visits the counter file once for each lock line), and the
// last line takes up what is left.
std::string padding(bool lock_file, size_t length)
{
    auto line = [&](int i, size_t zeros) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%03d", lock_file ? 'p' : 'q', i % 1000);
        std::string number = std::string(zeros, '0') + "1";
        return lock_file ? key(name) + "|" + number + "|9000\n" : key(name) + "|" + number + "\n";
    };
    const size_t unit = line(0, 0).size(), zeros = 500;
    std::string out;
    int i = 0;
    while (length - out.size() >= 2 * (unit + zeros))
        out += line(i++, zeros);
    out += line(i, length - out.size() - unit);
    return out;
}

// Pads each file that the operation starts with non-empty to three blocks
// but a few bytes, so that a rewrite may lose a block in the middle.
Files padding_for(const Operation &base)
{
    auto pad = [](bool lock_file, const std::string &content) {
        return content.empty() ? std::string() : padding(lock_file, 3 * kBlock - kShortOfBlock - content.size());
    };
    return {pad(true, base.before.locks), pad(false, base.before.attempts)};
}

// A file's content; a missing file reads as an empty one (neither holds a
// line, and every caller answers the same for both).
using Content = std::string;

Content file_of(const pc::Dir &dir, const char *path)
{
    auto f = dir.find(std::string(path).substr(8));
    return f == dir.end() ? Content() : f->second.content;
}

Files files_of(const pc::Dir &dir) { return {file_of(dir, kLocks), file_of(dir, kAttempts)}; }

// `content` without the lines of `user`, as removing them leaves it.
Content without(const Content &content, const std::string &user)
{
    const std::string k = key(user) + "|";
    std::string out;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\n', at);
        end = end == std::string::npos ? content.size() : end + 1;
        std::string line = content.substr(at, end - at);
        if (line.compare(0, k.size(), k) != 0)
            out += line;
        at = end;
    }
    return out;
}

std::string show(const Content &c) { return "\"" + (c.size() > 300 ? "..." + c.substr(c.size() - 300) : c) + "\""; }

size_t env_size(const char *name, size_t otherwise)
{
    const char *value = std::getenv(name);
    return value ? std::strtoul(value, nullptr, 10) : otherwise;
}

size_t state_cap() { return env_size("ORVEX_POWER_CUT_CAP", 4096); }

// The next caller after a power cut: any call opens the stores, which
// completes a copy-back cut short; these two read both files and change
// nothing.
void mend()
{
    login_lock_count();
    login_lock_attempts_clear("nobody");
}

// The next callers after a power cut: a query of each file, which must
// find it old or new (and answer accordingly), then a rewrite of each,
// which must work on what the query found.  Empty when all is well.
std::string check_next_callers(const Operation &op, int old_count, int new_count)
{
    const int count = login_lock_count();
    login_lock_attempts_clear("nobody"); // reads the counter file, changes nothing
    const pc::Dir seen = pc::snapshot();
    const Content locks = file_of(seen, kLocks), attempts = file_of(seen, kAttempts);
    std::string why;
    if (locks != op.before.locks && locks != op.after.locks)
        why += "the lock file is neither old nor new: " + show(locks) + "\n";
    if (attempts != op.before.attempts && attempts != op.after.attempts)
        why += "the counter file is neither old nor new: " + show(attempts) + "\n";
    if (locks == op.before.locks && count != old_count)
        why += "login_lock_count() answered " + std::to_string(count) + " on the old lock file\n";
    else if (locks == op.after.locks && locks != op.before.locks && count != new_count)
        why += "login_lock_count() answered " + std::to_string(count) + " on the new lock file\n";

    login_lock_clear("bob");
    const pc::Dir after = pc::snapshot();
    if (file_of(after, kLocks) != without(locks, "bob"))
        why += "a rewrite of the lock file left " + show(file_of(after, kLocks)) + "\n";
    if (file_of(after, kAttempts) != without(attempts, "bob"))
        why += "a rewrite of the counter file left " + show(file_of(after, kAttempts)) + "\n";
    // A temporary file may stay only where its store does not exist (none
    // can take the store's lock to remove it); whoever creates the store
    // must then start from nothing.
    for (const auto &[name, file] : after) {
        if (name.back() != '+')
            continue;
        const std::string store = name.substr(0, name.size() - 1);
        if (after.count(store)) {
            why += "the temporary file " + name + " is left behind\n";
            continue;
        }
        const long now = kOperationsNow;
        const bool locks_file = store == "login-locks";
        const std::string first = locks_file ? lock_line("zed", now, now + 60) : count_line("zed", 1);
        const int rc = locks_file ? login_lock_add(1, "zed") : login_lock_attempts_update("zed");
        const pc::Dir created = pc::snapshot();
        if (rc != (locks_file ? 0 : 1) || file_of(created, ("/var/db/" + store).c_str()) != first || created.count(name))
            why += "creating " + store + " after " + name + " was left: result " + std::to_string(rc) + ", content " +
                   show(file_of(created, ("/var/db/" + store).c_str())) + "\n";
    }
    return why;
}

// Once the call has returned: the next caller must find what the call
// left, `left`.  Empty when it does.
std::string check_after_return(const Files &left)
{
    mend();
    const Files now = files_of(pc::snapshot());
    std::string why;
    if (now.locks != left.locks)
        why += "after the call returned, the lock file holds " + show(now.locks) + ", not " + show(left.locks) + "\n";
    if (now.attempts != left.attempts)
        why += "after the call returned, the counter file holds " + show(now.attempts) + ", not " +
               show(left.attempts) + "\n";
    return why;
}

int count_on(const std::string &locks, const std::string &attempts)
{
    pc::materialize({{"login-locks", {locks, 0600}}, {"login-attempts", {attempts, 0600}}});
    return login_lock_count();
}

// What a run of the explorer works with.
struct Run {
    off_t piece;         // the unit in which a write is kept or lost
    size_t cap;          // combinations formed at one point
    // Whether a second power cut, while the next caller mends the store,
    // is explored after the failing calls too (always after the call that
    // succeeds).
    bool second_on_error_paths = true;
    size_t second_cap = 0; // the cap of that second exploration (0: `cap`)
};

struct Case {
    size_t op;
    bool others_last;    // the operation's lines before the padding
    const char *missing; // the file that does not exist before, if any
};

// The failing calls of an error path: each write (half of it stored, then
// an I/O error), each truncation and each sync, failing in turn.
std::vector<Fault> error_paths(long writes, long truncations, long syncs)
{
    std::vector<Fault> out;
    for (long n = 1; n <= writes; ++n)
        out.push_back({Call::write, n, 2, EIO, true});
    for (long n = 1; n <= truncations; ++n)
        out.push_back({Call::ftruncate, n, 1, EIO, false});
    for (long n = 1; n <= syncs; ++n)
        out.push_back({Call::fsync, n, 1, EIO, false});
    return out;
}

std::string fault_text(const Fault &f)
{
    const char *call = f.call == Call::write ? "write" : f.call == Call::ftruncate ? "ftruncate" : "fsync";
    return std::string(call) + " " + std::to_string(f.nth) + " failing with EIO" +
           (f.short_write ? " after storing half its data" : "");
}

// Explores every case of every store-changing operation with `run`.
void explore_operations(const Run &run)
{
    set_time(kOperationsNow);
    const pc::Settings everywhere{.cap = run.cap, .piece = run.piece};
    const pc::Settings at_return{.cap = run.cap, .piece = run.piece, .last_only = true};
    const pc::Settings mending_settings{.cap = run.second_cap ? run.second_cap : run.cap, .piece = run.piece};
    // Each operation; those that change lines in place again with their
    // lines before the padding, so that the copy-back moves every block
    // and a block lost in the middle tears the file; and the two that
    // create a store file: the first lock and the first failed login ever.
    std::vector<Case> cases;
    const std::vector<Operation> plain = store_operations();
    for (size_t i = 0; i < plain.size(); ++i)
        cases.push_back({i, false, nullptr});
    for (size_t i = 0; i < plain.size(); ++i) {
        const Operation &op = plain[i];
        if (op.after.locks.compare(0, op.before.locks.size(), op.before.locks) != 0 ||
            op.after.attempts.compare(0, op.before.attempts.size(), op.before.attempts) != 0)
            cases.push_back({i, true, nullptr}); // not merely a line appended
    }
    const size_t add = 4, update_empty = 7;
    ASSERT_STREQ(plain[add].name, "add");
    ASSERT_STREQ(plain[update_empty].name, "update empty");
    cases.push_back({add, false, "login-locks"});
    cases.push_back({update_empty, false, "login-attempts"});

    for (const Case &c : cases) {
        Operation op = store_operations(padding_for(plain[c.op]), c.others_last)[c.op];
        const std::string name = op.name + std::string(c.others_last ? ", changes first" : "") +
                                 (c.missing ? ", no " + std::string(c.missing) : "");
        SCOPED_TRACE(name);
        pc::Dir before = {{"login-locks", {op.before.locks, 0600}}, {"login-attempts", {op.before.attempts, 0600}}};
        if (c.missing) {
            // Only the operations whose new content is the old plus a line.
            std::string &was = c.missing == std::string("login-locks") ? op.before.locks : op.before.attempts;
            std::string &will = c.missing == std::string("login-locks") ? op.after.locks : op.after.attempts;
            ASSERT_EQ(will.compare(0, was.size(), was), 0);
            will.erase(0, was.size());
            was.clear();
            before.erase(c.missing);
        }
        const int old_count = count_on(op.before.locks, op.before.attempts);
        const int new_count = count_on(op.after.locks, op.after.attempts);

        // Records the operation (after `prelude`, if given) from `before`,
        // with `fault` armed; the result and the recording.
        auto record = [&](const pc::Dir &from, const Fault &fault, const std::function<void()> &prelude) {
            pc::materialize(from);
            pc::Recorder recorder;
            recorder.start();
            if (prelude)
                prelude();
            arm(fault);
            const int result = op.run();
            disarm();
            std::pair<int, pc::Recording> out{result, recorder.stop()};
            return out;
        };

        std::vector<std::string> failures;
        auto failed = [&](const std::string &how, const pc::Dir &state, const std::string &why) {
            if (!why.empty())
                failures.push_back(how + "  state:\n" + pc::describe(state) + why);
        };
        // Every state at every point, and where a temporary file is left,
        // every state of a second power cut while the next caller mends
        // the store.
        struct Counts {
            size_t states = 0, combinations = 0, torn = 0, temporary = 0, second = 0;
            bool sampled = false;
        };
        auto everywhere_check = [&](const pc::Recording &rec, const std::string &path, bool second) {
            Counts n;
            const pc::Explored explored = pc::explore(rec, everywhere, [&](const pc::Dir &state, const std::string &how) {
                const Content locks = file_of(state, kLocks), attempts = file_of(state, kAttempts);
                n.torn += (locks != op.before.locks && locks != op.after.locks) ||
                          (attempts != op.before.attempts && attempts != op.after.attempts);
                pc::materialize(state);
                clear_records();
                failed(path + how, state, check_next_callers(op, old_count, new_count));
                if (state.count("login-locks+") + state.count("login-attempts+") == 0)
                    return;
                ++n.temporary;
                if (!second)
                    return;
                pc::materialize(state);
                pc::Recorder mending;
                mending.start();
                mend();
                const pc::Recording next = mending.stop();
                n.second += pc::explore(next, mending_settings, [&](const pc::Dir &again, const std::string &how_again) {
                                pc::materialize(again);
                                clear_records();
                                failed(path + how + "  then, while the next caller mends the store:\n" + how_again,
                                       again, check_next_callers(op, old_count, new_count));
                            }).states;
            });
            n.states = explored.states;
            n.combinations = explored.combinations;
            n.sampled = explored.sampled;
            return n;
        };
        // The states once the call has returned: each must hold `left`.
        // The number of them, and of those that do.
        auto at_return_check = [&](const pc::Recording &rec, const Files &left, const std::string &path) {
            size_t holding = 0;
            const size_t states = pc::explore(rec, at_return, [&](const pc::Dir &state, const std::string &how) {
                                      pc::materialize(state);
                                      clear_records();
                                      const std::string why = check_after_return(left);
                                      holding += why.empty();
                                      failed(path + how, state, why);
                                  }).states;
            return std::pair<size_t, size_t>{states, holding};
        };

        // The call succeeding.
        // (with a fault that never fires: it counts the calls)
        auto [result, rec] = record(before, {Call::any, 1L << 40, 1, 0, false}, nullptr);
        const long writes = calls(Call::write), truncations = calls(Call::ftruncate), syncs = calls(Call::fsync);
        ASSERT_EQ(result, op.success);
        // The recorder saw every change the call made.
        const pc::Dir real = pc::snapshot();
        ASSERT_EQ(pc::final_state(rec), real) << "recorded:\n" << pc::describe(pc::final_state(rec)) << "real:\n"
                                              << pc::describe(real);
        ASSERT_EQ(files_of(real).locks, op.after.locks);
        ASSERT_EQ(files_of(real).attempts, op.after.attempts);
        const Counts ok = everywhere_check(rec, "", true);
        auto [returned, returned_new] = at_return_check(rec, op.after, "");
        // Once more after a rewrite of each file that another call made
        // just before: the removal of its temporary file, which that call
        // left to reach the disk in its own time, must not bring back old
        // content after this call has returned.
        if (!c.missing) {
            pc::Dir padded = before;
            padded["login-locks"].content += lock_line("zz", 1, 9000);
            padded["login-attempts"].content += count_line("zz", 1);
            auto [again, after_rewrite] = record(padded, {}, [] { login_lock_clear("zz"); });
            ASSERT_EQ(again, op.success);
            const auto [states, holding] = at_return_check(after_rewrite, op.after, "  after a rewrite by another call:\n");
            returned += states;
            returned_new += holding;
        }

        // The call failing at each write, truncation and sync in turn.
        size_t error_runs = 0, error_states = 0, error_returned = 0, error_as_left = 0, error_second = 0, error_torn = 0;
        for (const Fault &fault : error_paths(writes, truncations, syncs)) {
            auto [failing, failed_rec] = record(before, fault, nullptr);
            const std::string path = "  " + fault_text(fault) + " (result " + std::to_string(failing) + "):\n";
            mend();
            const Files left = files_of(pc::snapshot());
            ++error_runs;
            const Counts e = everywhere_check(failed_rec, path, run.second_on_error_paths);
            error_states += e.states;
            error_second += e.second;
            error_torn += e.torn;
            const auto [states, holding] = at_return_check(failed_rec, left, path);
            error_returned += states;
            error_as_left += holding;
        }

        std::printf("power cuts, %4lld-byte pieces, in %-36s %3zu operations, %5zu combinations, %3zu distinct states%s "
                    "(%zu torn, %zu with a temporary file), %3zu more while the next caller mends; "
                    "after return %2zu states, %2zu new; "
                    "error paths: %2zu failing calls, %4zu states (%zu torn), %5zu more while mending, "
                    "%3zu after return, %3zu as the call left them; %zu failing\n",
                    static_cast<long long>(run.piece), name.c_str(), rec.ops.size(), ok.combinations, ok.states,
                    ok.sampled ? " (sampled)" : "", ok.torn, ok.temporary, ok.second, returned, returned_new,
                    error_runs, error_states, error_torn, error_second, error_returned, error_as_left,
                    failures.size());
        // Every operation but a first counter line, which goes into the
        // file in place, rewrites a file through its temporary file: some
        // power cut must leave that file behind, or the exploration missed
        // the window that matters.
        const bool in_place = op.name == std::string("update empty");
        if (in_place)
            EXPECT_EQ(ok.temporary, 0u);
        else
            EXPECT_GT(ok.temporary, 0u);
        // With its lines first, a rewrite that changes a file's length (to
        // anything but nothing) moves every block: some power cut must
        // tear it.
        auto moves = [](const std::string &was, const std::string &will) {
            return !will.empty() && was.size() != will.size();
        };
        if (c.others_last && (moves(op.before.locks, op.after.locks) || moves(op.before.attempts, op.after.attempts))) {
            EXPECT_GT(ok.torn, 0u);
        }
        EXPECT_GT(returned, 0u);
        EXPECT_GT(error_runs, 0u);
        EXPECT_TRUE(failures.empty()) << failures.size() << " failing states; the first:\n" << failures.front()
                                      << (failures.size() > 1 ? "the second:\n" + failures[1] : "");
        if (!failures.empty() && rec.ops.size() < 100)
            for (const pc::Op &o : rec.ops)
                std::printf("  %s\n", o.text().c_str());
    }
}

} // namespace

TEST_F(PowerCut, NextCallersFindOldOrCompleteNewContent)
{
    explore_operations({.piece = 4096, .cap = state_cap()});
}

// Nothing relies on a disk writing more than a sector whole: the same at
// 512-byte pieces.  (On files of three sectors the states are those of
// three blocks at 4 KiB, one for one.)  On files of three 4 KiB blocks a
// copy-back has 24 pieces: a sample of each point's combinations,
// ORVEX_POWER_CUT_SECTOR_CAP of them, and of a second power cut's while
// the next caller mends, ORVEX_POWER_CUT_SECTOR_SECOND_CAP (the exhaustive
// run sets larger numbers).
TEST_F(PowerCut, SectorPiecesOnLargeFiles)
{
    explore_operations({.piece = 512,
                        .cap = env_size("ORVEX_POWER_CUT_SECTOR_CAP", 64),
                        .second_on_error_paths = false,
                        .second_cap = env_size("ORVEX_POWER_CUT_SECTOR_SECOND_CAP", 8)});
}

TEST(PowerCutModel, ExplorerFormsTheModelsStates)
{
    // A file created, written across a block boundary and marked, then
    // synced with its directory and removed: each point's states, as the
    // model has them.
    using K = pc::Op::Kind;
    const std::string a(kBlock, 'a'), b(904, 'b'), zeros(kBlock, '\0');
    pc::Recording rec;
    rec.ops = {{.kind = K::create, .name = "f", .file = 0, .mode = 0600},
               {.kind = K::write, .name = "f", .file = 0, .offset = 0, .data = a + b},
               {.kind = K::chmod, .name = "f", .file = 0, .mode = 0700},
               {.kind = K::fsync, .name = "f", .file = 0},
               {.kind = K::dir_sync},
               {.kind = K::unlink, .name = "f"}};
    std::set<std::vector<std::pair<std::string, mode_t>>> states;
    const pc::Explored explored = pc::explore(rec, 0, [&](const pc::Dir &dir, const std::string &) {
        std::vector<std::pair<std::string, mode_t>> files;
        for (const auto &[name, f] : dir)
            files.emplace_back(name + ":" + f.content, f.mode);
        states.insert(files);
    });
    using S = std::vector<std::pair<std::string, mode_t>>;
    const std::set<S> expected = {
        {},                                                     // the name not yet kept
        {{"f:", 0600}},     {{"f:", 0700}},                     // created, nothing written
        {{"f:" + a, 0600}}, {{"f:" + a, 0700}},                 // the second block lost
        {{"f:" + zeros + b, 0600}}, {{"f:" + zeros + b, 0700}}, // the first block lost
        {{"f:" + a + b, 0600}}, {{"f:" + a + b, 0700}},         // all of it
    };
    EXPECT_EQ(states, expected);
    EXPECT_EQ(explored.points, 7u);
    EXPECT_EQ(explored.states, expected.size());
    EXPECT_FALSE(explored.sampled);

    // With a cap below a point's combinations, that point is sampled.
    EXPECT_TRUE(pc::explore(rec, 4, [](const pc::Dir &, const std::string &) {}).sampled);
}
