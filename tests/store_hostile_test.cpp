// store_hostile_test.cpp - files that someone else put at the store's
// names: symbolic and hard links, a planted temporary file, a FIFO, a
// directory, another user's file.  None of them may make a store call
// write through it, take content or a mode from it, or hang; a query
// answers as for a missing store, a change fails with -1, and an error
// line names the file and says why.  A second name of a store file is the
// one exception: it is the store itself, used with a warning.
//
// The cases need root outside a user namespace (files are given to another
// user with chown); each runs in a child process with a time limit.
#include "in_child.h"
#include "orvex-ui-util.h"
#include "real_root.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvex::test;

namespace {

// Runs once, just before the library's next open() of a path; used to
// plant a file in the instant between a check and a create.
std::function<bool(const char *path, int flags)> before_open;

} // namespace

// The library's open() binds to this definition as the process loads.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (before_open && before_open(path, flags))
        before_open = nullptr;
    using Open = int (*)(const char *, int, ...);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

namespace {

const std::string kLocksTemp = std::string(kLocks) + "+";
const std::string kAttemptsTemp = std::string(kAttempts) + "+";
// Another root file, outside the store, that a link may point at.
constexpr const char *kVictim = "/etc/orvex-victim";
// A root file beside the store, on its file system, for hard links; its
// owner-execute bit makes it look like a complete temporary file.
constexpr const char *kNearVictim = "/var/db/victim";
constexpr const char *kNotThere = "/etc/orvex-created";
constexpr uid_t kOther = 2001;
constexpr gid_t kOtherGroup = 3001;
// 2038-01-01: a lock that stays in force for the whole test.
constexpr long kFar = 2145916800;

// An expired lock of root, which a lookup of root would remove, and a line
// that is nobody's.
const std::string kVictimContent = lock_line("root", 1, 10) + "keep me\n";

class Hostile : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("planting another user's files needs root");
        ::chmod("/var/db", 0755);
        ::unlink(kVictim);
        ::unlink(kNotThere);
        write_file(kVictim, kVictimContent, 0644);
        write_file(kNearVictim, kVictimContent, 0755);
    }
    void TearDown() override
    {
        ::chmod("/var/db", 0755);
        ::rmdir(kAttemptsTemp.c_str());
        ::unlink(kVictim);
        ::unlink(kNotThere);
        before_open = nullptr;
        SandboxTest::TearDown();
    }
};

// A file as a case expects it after the calls: its content and mode, or
// that it does not exist.
struct Expected {
    std::string path;
    std::optional<std::string> content; // nullopt: the file must not exist
    mode_t mode = 0;
};

std::string check(const Expected &e)
{
    struct stat st;
    if (::lstat(e.path.c_str(), &st) != 0)
        return e.content ? e.path + " is missing" : "";
    if (!e.content)
        return e.path + " exists";
    std::string problems;
    if (read_file(e.path) != *e.content)
        problems += e.path + " holds \"" + read_file(e.path) + "\"; ";
    if ((st.st_mode & 07777) != e.mode)
        {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problems += e.path + " has mode " + mode + "; ";
    }
    return problems;
}

std::string results(std::initializer_list<std::function<int()>> calls)
{
    std::string out;
    for (const auto &call : calls)
        out += (out.empty() ? "" : ",") + std::to_string(call());
    return out;
}

auto update(const char *user) { return [user] { return login_lock_attempts_update(user); }; }
auto find(const char *user)
{
    return [user] {
        login_lock_record r{};
        return login_lock_find(user, &r);
    };
}

void own_by_other(const std::string &path)
{
    ASSERT_EQ(::lchown(path.c_str(), kOther, kOtherGroup), 0) << path;
}

TEST_F(Hostile, FilesAtTheStoresNames)
{
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::function<std::string()> calls;
        std::string expected;
        // The file an error line must name, and a word of why; empty: no
        // error line at all.
        std::string named, why;
        std::vector<Expected> after;
    };
    const std::string root3 = count_line("root", 3), root4 = count_line("root", 4);
    // 9 to 10 gains a digit, with a line after root's: the raise goes
    // through the rewrite, and so through the temporary file's name (3 to
    // 4, or 9 to 10 on the file's last line, is raised in place).
    const std::string root9 = count_line("root", 9) + count_line("bob", 1);
    const std::string bob_lock = lock_line("bob", 1, kFar), root_lock = lock_line("root", 1, kFar);
    const Expected victim{kVictim, kVictimContent, 0644}, near_victim{kNearVictim, kVictimContent, 0755};
    const Case cases[] = {
        {"symbolic link at the counter file: two failed logins",
         [] { ::symlink(kVictim, kAttempts); },
         [] { return results({update("root"), update("root")}); }, "-1,-1", kAttempts, "symbolic link",
         {victim}},
        {"symbolic link at the lock file: unlocking every account",
         [] { ::symlink(kVictim, kLocks); },
         [] { return results({login_lock_clear_all}); }, "-1", kLocks, "symbolic link", {victim}},
        {"symbolic link at the lock file: the queries",
         [] { ::symlink(kVictim, kLocks); },
         [] {
             return results({find("root"), [] { return login_lock_is_expired_by_user("root"); }, login_lock_count});
         },
         "-1,0,0", kLocks, "symbolic link", {victim}},
        {"symbolic link at the lock file to nothing: locking an account",
         [] { ::symlink(kNotThere, kLocks); },
         [] { return results({[] { return login_lock_add(10, "root"); }}); }, "-1", kLocks, "symbolic link",
         {{kNotThere, std::nullopt}}},
        // A second name of the store is the store: used (with a warning,
        // no error), and rewritten in place with the store's mode (the expired lock of
        // root is dropped, and the line outside the format with it).
        {"hard link at the lock file",
         [] { ::link(kNearVictim, kLocks); },
         [] { return results({find("root"), [] { return login_lock_clear("root"); }}); }, "-1,1", "", "",
         {{kNearVictim, "", 0600}, {kLocks, "", 0600}}},
        {"hard link left at the temporary file",
         [&] {
             write_file(kAttempts, root3);
             ::link(kNearVictim, kAttemptsTemp.c_str());
         },
         [] { return results({update("root")}); }, "4", kAttemptsTemp, "links",
         {near_victim, {kAttempts, root4, 0600}, {kAttemptsTemp, std::nullopt}}},
        {"hard link raced in just before the temporary file is made",
         [&] {
             write_file(kAttempts, root3);
             before_open = [](const char *path, int flags) {
                 if (kAttemptsTemp != path || !(flags & O_CREAT))
                     return false;
                 ::link(kNearVictim, kAttemptsTemp.c_str());
                 return true;
             };
         },
         // The name is cleared once and the file made again.
         [] { return results({update("root")}); }, "4", "", "",
         {near_victim, {kAttempts, root4, 0600}, {kAttemptsTemp, std::nullopt}}},
        {"hard link raced in before every attempt to make the temporary file",
         [&] {
             write_file(kAttempts, root9);
             before_open = [](const char *path, int flags) {
                 if (kAttemptsTemp == path && (flags & O_CREAT))
                     ::link(kNearVictim, kAttemptsTemp.c_str());
                 return false;
             };
         },
         [] { return results({update("root")}); }, "-1", kAttemptsTemp, "File exists",
         {near_victim, {kAttempts, root9, 0600}}},
        {"complete temporary file of another user",
         [&] {
             write_file(kLocks, bob_lock);
             write_file(kLocksTemp, root_lock, 0677);
             own_by_other(kLocksTemp);
         },
         [] { return results({find("root"), find("bob")}); }, "-1,0", kLocksTemp, "owned by",
         {{kLocks, bob_lock, 0600}}},
        {"counter file of another user",
         [&] {
             write_file(kAttempts, root3, 0666);
             own_by_other(kAttempts);
         },
         [] { return results({update("root"), [] { return login_lock_attempts_clear("root"); }}); }, "-1,-1",
         kAttempts, "owned by", {{kAttempts, root3, 0666}}},
        {"FIFO at the lock file",
         [] { ::mkfifo(kLocks, 0600); },
         [] {
             return results({find("root"), [] { return login_lock_is_expired_by_user("root"); }, login_lock_count,
                             [] { return login_lock_add(10, "root"); }, [] { return login_lock_clear("root"); },
                             login_lock_clear_all});
         },
         "-1,0,0,-1,-1,-1", kLocks, "regular file", {}},
        {"FIFO at the counter file",
         [] { ::mkfifo(kAttempts, 0600); },
         [] { return results({update("root"), [] { return login_lock_attempts_clear("root"); }}); }, "-1,-1",
         kAttempts, "regular file", {}},
        {"FIFO at the temporary file",
         [&] {
             write_file(kAttempts, root3);
             ::mkfifo(kAttemptsTemp.c_str(), 0600);
         },
         [] { return results({update("root")}); }, "4", kAttemptsTemp, "regular file",
         {{kAttempts, root4, 0600}, {kAttemptsTemp, std::nullopt}}},
        {"empty directory at the temporary file",
         [&] {
             write_file(kAttempts, root3);
             ::mkdir(kAttemptsTemp.c_str(), 0755);
         },
         [] { return results({update("root")}); }, "4", kAttemptsTemp, "regular file",
         {{kAttempts, root4, 0600}, {kAttemptsTemp, std::nullopt}}},
        {"directory with a file in it at the temporary file",
         [&] {
             write_file(kAttempts, root9);
             ::mkdir(kAttemptsTemp.c_str(), 0755);
             write_file(kAttemptsTemp + "/x", "x");
         },
         [] { return results({update("root")}); }, "-1", kAttemptsTemp, "",
         {{kAttempts, root9, 0600}, {kAttemptsTemp + "/x", "x", 0600}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvex::sandbox::clear_store();
        ::unlink((kAttemptsTemp + "/x").c_str());
        ::rmdir(kAttemptsTemp.c_str());
        ::chmod("/var/db", 0755);
        ::unlink(kNotThere);
        write_file(kVictim, kVictimContent, 0644);
        write_file(kNearVictim, kVictimContent, 0755);
        c.plant();
        ChildOutcome out = in_child(c.calls, 5);
        before_open = nullptr;
        EXPECT_EQ(out.summary(), c.expected);
        bool named = false;
        for (const std::string &line : out.log)
            named |= names_path(line, c.named) && line.find(c.why) != std::string::npos;
        if (c.named.empty())
            EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
        else
            EXPECT_TRUE(named) << "no error line names " << c.named << " with \"" << c.why << "\"; lines: "
                               << testing::PrintToString(out.log);
        for (const Expected &e : c.after)
            EXPECT_EQ(check(e), "");
    }
}

// A complete temporary file of the store's own (a copy-back that was cut
// short) is still completed, but the store keeps its own mode.
TEST_F(Hostile, RecoveryTakesNoModeFromTheDisk)
{
    const std::string root_lock = lock_line("root", 1, kFar);
    write_file(kLocks, lock_line("bob", 1, kFar));
    write_file(kLocksTemp, root_lock, 0755);
    ChildOutcome out = in_child([] { return results({find("root")}); }, 5);
    EXPECT_EQ(out.summary(), "0");
    EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
    EXPECT_EQ(check({kLocks, root_lock, 0600}), "");
    EXPECT_FALSE(file_exists(kLocksTemp));
}

// A process that has used the store examines the store's folder at every
// call, and the folders above it again whenever the path finds another
// folder: one put in place through a folder others may write is refused,
// however sound the earlier one was.  The child hides /var behind a tmpfs
// of its own in a mount namespace of its own.
TEST_F(Hostile, AFolderChainChangedAfterUseIsExaminedAgain)
{
    write_file(kLocks, lock_line("bob", 1, kFar));
    // Hides /var behind a tmpfs of `mode` in a mount namespace of the
    // child's own, with a /var/db of root's in it.
    auto new_var = [](const char *mode) {
        return [mode] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/var", "tmpfs", 0, mode) != 0 || ::mkdir("/var/db", 0755) != 0)
                return std::string("no namespace: ") + std::strerror(errno);
            return std::string();
        };
    };
    struct Case {
        const char *what;
        std::function<std::string()> change; // "" when made
        const char *expected;                // the second find's answer
        const char *named, *why;             // the refusal's line, if any
    } cases[] = {
        {"the store's folder made writable by all",
         [] { return std::string(::chmod("/var/db", 01777) == 0 ? "" : "chmod"); }, "-1", "/var/db",
         "others may write to it (mode 1777)"},
        {"another /var/db under a /var that all may write", new_var("mode=0777"), "-1", "/var",
         "others may write to it (mode 0777)"},
        // No lock file there: not found, nothing refused.
        {"another /var/db under a sound /var", new_var("mode=0755"), "-1", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod("/var/db", 0755);
        ChildOutcome out = in_child(
            [&] {
                const int before = find("bob")();
                const std::string changed = c.change();
                if (!changed.empty())
                    return changed;
                return std::to_string(before) + "," + std::to_string(find("bob")());
            },
            5);
        ::chmod("/var/db", 0755);
        if (out.result.rfind("no namespace", 0) == 0)
            GTEST_SKIP() << out.result;
        EXPECT_EQ(out.summary(), std::string("0,") + c.expected);
        bool named = false;
        for (const std::string &line : out.log)
            named |= names_path(line, c.named) && line.find(c.why) != std::string::npos;
        if (*c.named == '\0')
            EXPECT_TRUE(out.log.empty()) << testing::PrintToString(out.log);
        else
            EXPECT_TRUE(named) << "no line names " << c.named << " with \"" << c.why << "\"; lines: "
                               << testing::PrintToString(out.log);
    }
}

} // namespace
