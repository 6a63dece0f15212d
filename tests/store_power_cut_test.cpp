// store_power_cut_test.cpp - power cuts at every point of every
// store-changing operation: each state of /var/db that the persistence
// model of power_cut.h allows is set up, and the next callers (a query,
// then a rewrite) must find each file holding its old or its complete new
// content, every line whole and every other user's line in its place.
#include "orvex-ui-util.h"
#include "power_cut.h"
#include "store_fixture.h"
#include "store_lines.h"
#include "store_operations.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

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

size_t state_cap()
{
    const char *cap = std::getenv("ORVEX_POWER_CUT_CAP");
    return cap ? std::strtoul(cap, nullptr, 10) : 4096;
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

int count_on(const std::string &locks, const std::string &attempts)
{
    pc::materialize({{"login-locks", {locks, 0600}}, {"login-attempts", {attempts, 0600}}});
    return login_lock_count();
}

} // namespace

TEST_F(PowerCut, NextCallersFindOldOrCompleteNewContent)
{
    set_time(kOperationsNow);
    const size_t cap = state_cap();
    // Each operation, and the two that create a store file: the first lock
    // and the first failed login ever.
    struct Case {
        size_t op;
        const char *missing; // the file that does not exist before, if any
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < store_operations().size(); ++i)
        cases.push_back({i, nullptr});
    const size_t add = 3, update_empty = 6;
    ASSERT_STREQ(store_operations()[add].name, "add");
    ASSERT_STREQ(store_operations()[update_empty].name, "update empty");
    cases.push_back({add, "login-locks"});
    cases.push_back({update_empty, "login-attempts"});

    for (const Case &c : cases) {
        Operation op = store_operations(padding_for(store_operations()[c.op]))[c.op];
        const std::string name = op.name + std::string(c.missing ? ", no " + std::string(c.missing) : "");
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

        pc::materialize(before);
        pc::Recorder recorder;
        recorder.start();
        const int result = op.run();
        const pc::Recording rec = recorder.stop();
        ASSERT_EQ(result, op.success);
        // The recorder saw every change the call made.
        const pc::Dir real = pc::snapshot();
        ASSERT_EQ(pc::final_state(rec), real) << "recorded:\n" << pc::describe(pc::final_state(rec)) << "real:\n"
                                              << pc::describe(real);

        std::vector<std::string> failures;
        auto check = [&](const pc::Dir &state, const std::string &how) {
            pc::materialize(state);
            clear_records();
            std::string why = check_next_callers(op, old_count, new_count);
            if (!why.empty())
                failures.push_back(how + "  state:\n" + pc::describe(state) + why);
        };
        // States in which a file holds neither old nor new content, and in
        // which a temporary file is left: what the next caller must mend.
        // Where there is such a file, a second power cut may come while the
        // next caller mends the store: those states are explored as well.
        size_t torn = 0, temporary = 0, second = 0;
        const pc::Explored explored = pc::explore(rec, cap, [&](const pc::Dir &state, const std::string &how) {
            const Content locks = file_of(state, kLocks), attempts = file_of(state, kAttempts);
            torn += (locks != op.before.locks && locks != op.after.locks) ||
                    (attempts != op.before.attempts && attempts != op.after.attempts);
            check(state, how);
            if (state.count("login-locks+") + state.count("login-attempts+") == 0)
                return;
            ++temporary;
            pc::materialize(state);
            pc::Recorder mending;
            mending.start();
            login_lock_count();
            login_lock_attempts_clear("nobody");
            const pc::Recording next = mending.stop();
            second += pc::explore(next, cap, [&](const pc::Dir &again, const std::string &how_again) {
                          check(again, how + "  then, while the next caller mends the store:\n" + how_again);
                      }).states;
        });
        std::printf("power cuts in %-30s %4zu operations, %6zu combinations, %3zu distinct states%s (%zu with a torn "
                    "file, %zu with a temporary file), %4zu more while the next caller mends, %zu failing\n",
                    name.c_str(), rec.ops.size(), explored.combinations, explored.states,
                    explored.sampled ? " (sampled)" : "", torn, temporary, second, failures.size());
        // Every operation rewrites a file through its temporary file: some
        // power cut must leave that file behind, or the exploration missed
        // the window that matters.
        EXPECT_GT(temporary, 0u);
        EXPECT_TRUE(failures.empty()) << failures.size() << " failing states; the first:\n" << failures.front()
                                      << (failures.size() > 1 ? "the second:\n" + failures[1] : "");
        if (!failures.empty() && rec.ops.size() < 100)
            for (const pc::Op &o : rec.ops)
                std::printf("  %s\n", o.text().c_str());
    }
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
