// lock_times_test.cpp - the lock-out on both sides of 2038-01-19T03:14:08Z,
// where the store's signed 32-bit times wrap: one table of locks made and
// read at fixed moments, each row asked of the library (in this process,
// on the test program's clock), of the tool (under libfaketime) and of a
// PAM stack (the driver's fixed clock).  What each row must answer comes
// from the lock's 64-bit moments: in force through its end, the minutes
// left rounded up, its dates as they are.
#include "json_reader.h"
#include "orvex-ui-util.h"
#include "pam_stack.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <syslog.h>
#include <vector>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}

std::string iso(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The last second that signed 32-bit seconds hold, and the next.
const int64_t k031407 = INT32_MAX;
const int64_t k031408 = k031407 + 1;

// A lock's length as each client asks for it.
struct Length {
    const char *name;
    int32_t minutes;  // login_lock_add; INT32_MAX: no end
    const char *tool; // ui-util lockout lock USER LENGTH
    const char *pam;  // the module's unlock_time
};
const Length k1m{"1 minute", 1, "1m", "60"};
const Length k10m{"10 minutes", 10, "10m", "600"};
const Length k1h{"1 hour", 60, "1h", "3600"};
const Length k1d{"1 day", 1440, "1d", "86400"};
const Length kNever{"no end", INT32_MAX, "never", "never"};

struct Row {
    int64_t made;
    Length length;
    int64_t read;

    std::string name() const { return "made " + iso(made) + " for " + length.name + ", read " + iso(read); }
    bool no_end() const { return length.minutes == INT32_MAX; }
    // The lock's end: its length after it was made, or a second later
    // where its 32-bit time would be the one that means no end.
    int64_t end() const
    {
        const int64_t e = made + int64_t{length.minutes} * 60;
        return (e & 0xffffffff) == INT32_MAX ? e + 1 : e;
    }
    bool locked() const { return no_end() || read <= end(); }
    // Whole minutes left at `at`, rounded up: one in the last second.
    int64_t minutes_left(int64_t at) const { return std::max<int64_t>(1, (end() - at + 59) / 60); }
    int64_t minutes_left() const { return minutes_left(read); }
};

std::vector<Row> table()
{
    const int64_t k0300 = utc(2038, 1, 19, 3);
    std::vector<Row> rows;
    for (int64_t made : {k0300, k031407})
        for (const Length &l : {k10m, k1h, k1d, kNever})
            for (int64_t read : {k031407, k031408, utc(2038, 1, 19, 3, 20), utc(2038, 2, 1), utc(2040, 1, 1),
                                 utc(2100, 1, 1)})
                rows.push_back({made, l, read});
    // A lock that ran out in 2027, still stored.
    for (int64_t read : {k031408, utc(2040, 1, 1)})
        rows.push_back({utc(2027, 1, 4, 6), k10m, read});
    // A lock that ran out before the edge, stored across it.
    for (int64_t read : {k0300, k031408, utc(2038, 1, 19, 3, 20)})
        rows.push_back({utc(2038, 1, 19, 2), k10m, read});
    // Locks made after the edge, whose times are stored negative, and one
    // across the second wrap, in 2106, where they turn positive again.
    for (int64_t read : {utc(2038, 1, 19, 3, 25), utc(2038, 1, 19, 3, 31)})
        rows.push_back({utc(2038, 1, 19, 3, 20), k10m, read});
    for (int64_t read : {utc(2100, 1, 1, 12), utc(2100, 1, 3)})
        rows.push_back({utc(2100, 1, 1), k1d, read});
    for (int64_t read : {(INT64_C(1) << 32) + 100, (INT64_C(1) << 32) + 301})
        rows.push_back({(INT64_C(1) << 32) - 300, k10m, read});
    // A lock whose end is the last second of 32 bits: held one more.
    for (int64_t read : {k031407, k031408, k031408 + 1})
        rows.push_back({k031407 - 60, k1m, read});
    return rows;
}

// What a row got wrong, one text per answer.
struct Wrong {
    std::vector<std::string> answers;

    template <typename Got, typename Want>
    void eq(const std::string &what, const Got &got, const Want &want)
    {
        if (!(got == want)) {
            std::ostringstream os;
            os << what << " " << got << " (want " << want << ")";
            answers.push_back(os.str());
        }
    }
    void has(const std::string &what, const std::string &text, const std::string &part)
    {
        if (text.find(part) == std::string::npos)
            answers.push_back(what + " lacks \"" + part + "\": " + text);
    }
    std::string text() const
    {
        std::string out;
        for (const std::string &a : answers)
            out += (out.empty() ? "" : "; ") + a;
        return out;
    }
};

int32_t low32(int64_t t) { return static_cast<int32_t>(static_cast<uint32_t>(t)); }

// The driver's results of its authenticate calls, as text.
std::string codes(const Result &r)
{
    std::string out;
    for (int c : r.codes())
        out += (out.empty() ? "" : " ") + std::to_string(c);
    return out;
}

std::string minutes(int64_t n) { return std::to_string(n) + (n == 1 ? " minute" : " minutes"); }

class LockTimes : public PamTest {
protected:
    // `ui-util` with `args` with its clock at `at`.
    Result tool_at(int64_t at, const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{ORVEX_UI_UTIL_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        auto env = environment();
        env["LD_PRELOAD"] += std::string(":") + ORVEX_FAKETIME;
        env["FAKETIME_FMT"] = "%s";
        env["FAKETIME"] = std::to_string(at);
        env["DONT_FAKE_MONOTONIC"] = "1";
        env["TZ"] = "UTC";
        return run(argv, {}, env);
    }

    void fresh_store() const
    {
        orvex::sandbox::clear_store();
        std::filesystem::remove(capture_);
        clear_records();
    }
};

void report(const Row &row, const Wrong &w) { EXPECT_TRUE(w.answers.empty()) << "[" << row.name() << "] " << w.text(); }

void collect(login_lock_record *record, void *arg) { static_cast<std::vector<login_lock_record> *>(arg)->push_back(*record); }

TEST_F(LockTimes, TheLibraryAnswersOnBothSidesOfTheEdge)
{
    for (const Row &row : table()) {
        fresh_store();
        Wrong w;
        set_time(row.made);
        w.eq("add", login_lock_add(row.length.minutes, "alice"), 0);
        set_time(row.read);
        w.eq("count", login_lock_count(), row.locked() ? 1 : 0);
        w.eq("is_expired_by_user", login_lock_is_expired_by_user("alice"), row.locked() ? 0 : 1);
        std::vector<login_lock_record> walked;
        w.eq("walk", login_lock_walk(collect, &walked), row.locked() ? 1 : 0);
        if (row.locked() && walked.size() == 1) {
            // The record keeps the 32-bit times as stored.
            w.eq("walk lock time", walked[0].ll_lock_time, low32(row.made));
            w.eq("walk unlock time", walked[0].ll_unlock_time, row.no_end() ? INT32_MAX : low32(row.end()));
            w.eq("is_expired(walked)", login_lock_is_expired(&walked[0]), 0);
        }
        login_lock_record found{};
        w.eq("find", login_lock_find("alice", &found), row.locked() ? 0 : -1);
        // After -1 the record holds the expired lock that find dropped.
        w.eq("is_expired(found)", login_lock_is_expired(&found), row.locked() ? 0 : 1);
        report(row, w);
    }
}

TEST_F(LockTimes, TheToolShowsTheLockOnBothSidesOfTheEdge)
{
    ASSERT_STRNE(ORVEX_FAKETIME, "") << "libfaketime is not installed (scripts/setup.sh installs faketime)";
    for (const Row &row : table()) {
        fresh_store();
        Wrong w;
        const Result lock = tool_at(row.made, {"lockout", "lock", "alice", row.length.tool});
        w.eq("lock status", lock.status, 0);
        const std::string made_says = row.no_end() ? "alice is locked out with no end\n"
                                                   : "alice is locked out until " + iso(row.end()) + " (" +
                                                         minutes(row.minutes_left(row.made)) + " left)\n";
        w.eq("lock says", lock.out, made_says);

        const std::string until = row.no_end() ? "no end" : iso(row.end());
        const std::string left = row.no_end() ? "no end" : minutes(row.minutes_left());
        const Result check = tool_at(row.read, {"lockout", "check", "alice"});
        w.eq("check status", check.status, row.locked() ? 1 : 0);
        w.eq("check says", check.out,
             !row.locked()   ? "alice is not locked out (a lock that has run out is still stored)\n"
             : row.no_end() ? "alice is locked out with no end\n"
                            : "alice is locked out until " + until + " (" + left + " left)\n");
        const Result count = tool_at(row.read, {"lockout", "count"});
        w.eq("count", count.out, row.locked() ? "1\n" : "0\n");
        const Result list = tool_at(row.read, {"lockout", "list"});
        if (row.locked()) {
            // USER LOCKED UNTIL LEFT ...
            w.has("list", list.out, "alice  " + iso(row.made) + "  " + until + "  " + left);
        } else {
            w.eq("list", list.out, "no accounts are locked out\n");
        }
        try {
            const Json c = parse_json(tool_at(row.read, {"lockout", "check", "alice", "--json"}).out);
            w.eq("json locked", c["locked"].b, row.locked());
            w.eq("json expired_lock_stored", c["expired_lock_stored"].b, !row.locked());
            const Json l = parse_json(tool_at(row.read, {"lockout", "list", "--json"}).out);
            w.eq("json list size", l["locks"].items.size(), row.locked() ? 1u : 0u);
            if (row.locked()) {
                for (const Json *j : {&c, &l["locks"].items.at(0)}) {
                    w.eq("json lock_time", (*j)["lock_time"].s, iso(row.made));
                    w.eq("json lock_epoch", (*j)["lock_epoch"].n, row.made);
                    if (row.no_end()) {
                        w.eq("json unlock_time is null", (*j)["unlock_time"].type, Json::null);
                        w.eq("json minutes_left is null", (*j)["minutes_left"].type, Json::null);
                    } else {
                        w.eq("json unlock_time", (*j)["unlock_time"].s, iso(row.end()));
                        w.eq("json unlock_epoch", (*j)["unlock_epoch"].n, row.end());
                        w.eq("json minutes_left", (*j)["minutes_left"].n, row.minutes_left());
                    }
                }
            }
        } catch (const std::exception &e) {
            w.answers.push_back(std::string("json: ") + e.what());
        }
        report(row, w);
    }
}

TEST_F(LockTimes, APamStackRefusesAndTellsOnBothSidesOfTheEdge)
{
    for (const Row &row : table()) {
        fresh_store();
        Wrong w;
        login_service("login", std::string("deny=1 unlock_time=") + row.length.pam);
        driver({"--password", kWrong, "--authenticate", "1"}, "login", "alice", row.made);
        w.eq("locked by the failure", file_exists(kLocks), true);
        const Result r = driver({"--password", kPassword, "--authenticate", "1"}, "login", "alice", row.read);
        w.eq("right password", codes(r), std::to_string(row.locked() ? kAuthErr : kSuccess));
        if (row.locked()) {
            const int64_t n = row.no_end() ? 0 : row.minutes_left();
            w.has("told", r.out,
                  row.no_end() ? "error: The account is locked out until an administrator unlocks it."
                               : "error: The account is locked out for " + std::to_string(n) +
                                     (n == 1 ? " more minute." : " more minutes."));
            const std::string until = row.no_end() ? "with no end" : "until " + iso(row.end());
            if (!logged_at(LOG_NOTICE, "'alice' is locked out " + until))
                w.answers.push_back("log lacks \"'alice' is locked out " + until + "\": " + logged());
        }
        report(row, w);
    }
}

} // namespace
