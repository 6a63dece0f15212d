// store_clients_test.cpp - what each client of the store answers when the
// store's files or its folder are odd: the library's login_lock_find, the
// tool's `lockout check`, and the PAM stack (preauth with even_deny_root
// for root, the account phase for alice, preauth's count before the
// password for the counter).  A store that cannot tell never lets a locked
// account in; a second name of a store file is no reason to stop.
#include "fault_injection.h"
#include "pam_stack.h"
#include "real_root.h"
#include "store_lines.h"
#include "text_search.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace orvex::test;
using namespace orvex::test::pam;

namespace {

constexpr long kFar = 2145916800; // 2038-01-01: in force for the whole test
constexpr uid_t kUser = 1500;
constexpr gid_t kUserGroup = 1500;
constexpr const char *kSpare = "/var/db/spare"; // another folder on the store's file system

class StoreClients : public PamTest {
protected:
    void SetUp() override
    {
        PamTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("giving files to another user needs root");
        ::chmod("/var/db", 0755);
        login_service("login", "deny=3 even_deny_root");
    }
    void TearDown() override
    {
        disarm();
        ::chmod("/var/db", 0755);
        ::chown("/var/db", 0, 0);
        PamTest::TearDown();
    }

    // The environment of the programs, with every read of `eio` failing.
    std::map<std::string, std::string> env(const std::string &eio) const
    {
        auto e = environment();
        if (!eio.empty()) {
            e["LD_PRELOAD"] += std::string(":") + ORVEX_EIO_PRELOAD;
            e["ORVEX_EIO_PATH"] = eio;
        }
        return e;
    }
    Result check(const std::string &user, const std::string &eio) const
    {
        return run({ORVEX_UI_UTIL_TOOL, "lockout", "check", user}, {}, env(eio));
    }
    // PAM's result of preauth (through authenticate with the right
    // password: the stack lets the user in only when preauth does) for
    // `user`, and of the account phase.
    int authenticate(const std::string &user, const std::string &eio, const char *password = kPassword) const
    {
        auto codes = run({ORVEX_PAM_DRIVER, "--password", password, "--authenticate", "1", "login", user}, {},
                         env(eio))
                         .codes();
        return codes.size() == 1 ? codes[0] : -1;
    }
    int account(const std::string &user, const std::string &eio) const
    {
        auto codes = run({ORVEX_PAM_DRIVER, "--account", "login", user}, {}, env(eio)).codes("account");
        return codes.size() == 1 ? codes[0] : -1;
    }
};

// The library's find for `user`, in this process, with every read of the
// store failing when `eio`.
int find(const char *user, bool eio)
{
    if (eio)
        arm({Call::read, 1, 1 << 30, EIO, false});
    login_lock_record r{};
    const int rc = login_lock_find(user, &r);
    disarm();
    return rc;
}

// Prints one row of the closing table.
void row(const char *what, int found, const Result &checked, int root_preauth, int alice_account)
{
    std::string said = checked.out;
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    if (size_t nl = said.rfind('\n'); nl != std::string::npos)
        said = said.substr(nl + 1); // the tool's own last line
    std::printf("| %s | %d | %s (exit %d) | %d | %d |\n", what, found, said.c_str(), checked.status, root_preauth,
                alice_account);
}

struct Odd {
    const char *what;
    std::function<void(const std::string &path, const std::string &content)> plant;
    bool eio = false;
};

// The odd files a store file may be, each planted where `path` was, with
// `content` as it held.
std::vector<Odd> odd_files()
{
    auto put = [](const std::string &path, const std::string &content) { write_file(path, content, 0600); };
    return {
        {"a second hard link", [put](const std::string &p, const std::string &c) {
             put(p, c);
             ::mkdir(kSpare, 0755);
             ::link(p.c_str(), (std::string(kSpare) + "/x").c_str());
         }},
        {"a symbolic link to a copy", [put](const std::string &p, const std::string &c) {
             put(std::string(kSpare) + "/copy", c);
             ::symlink((std::string(kSpare) + "/copy").c_str(), p.c_str());
         }},
        {"another owner", [put](const std::string &p, const std::string &c) {
             put(p, c);
             ::chown(p.c_str(), kUser, kUserGroup);
         }},
        {"mode 0644", [](const std::string &p, const std::string &c) { write_file(p, c, 0644); }},
        {"a FIFO", [](const std::string &p, const std::string &) { ::mkfifo(p.c_str(), 0600); }},
        {"a directory", [](const std::string &p, const std::string &) { ::mkdir(p.c_str(), 0700); }},
        {"0 bytes", [put](const std::string &p, const std::string &) { put(p, ""); }},
        {"unreadable (EIO)", [put](const std::string &p, const std::string &c) { put(p, c); }, true},
    };
}

void clear_var_db()
{
    for (const auto &entry : std::filesystem::directory_iterator("/var/db"))
        std::filesystem::remove_all(entry.path());
    ::mkdir(kSpare, 0755);
}

TEST_F(StoreClients, OddLockFilesNeverLetALockedAccountIn)
{
    struct Expect {
        int found;         // login_lock_find("alice")
        int status;        // lockout check alice
        std::string says;  // the start of its output (standard output, else standard error)
        int root_preauth;  // authenticate of root with the right password
        int alice_account; // the account phase of alice
        std::string logged; // a LOG_ERR line of the module that says why
    };
    const std::string refused = "ui-util lockout check: cannot tell: refusing /var/db/login-locks: ";
    const std::string cannot = "the lock-out store cannot tell: ";
    const Expect expected[] = {
        {0, 1, "alice is locked out until 2038-01-01", kAuthErr, kAuthErr, ""},
        {-1, 3, refused + "it is a symbolic link", kAuthErr, kAuthErr, cannot + "refusing /var/db/login-locks: it is a symbolic link"},
        {-1, 3, refused + "it is owned by user 1500, not by 0", kAuthErr, kAuthErr, cannot + "refusing /var/db/login-locks: it is owned by user 1500"},
        {0, 1, "alice is locked out until 2038-01-01", kAuthErr, kAuthErr, ""},
        {-1, 3, refused + "it is not a regular file", kAuthErr, kAuthErr, cannot + "refusing /var/db/login-locks: it is not a regular file"},
        {-1, 3, refused + "it is not a regular file", kAuthErr, kAuthErr, cannot + "refusing /var/db/login-locks: it is not a regular file"},
        // Harmless: an empty store holds no lock, and nobody is locked.
        {-1, 0, "alice is not locked out", kSuccess, kSuccess, ""},
        {-1, 3, "ui-util lockout check: cannot tell: failed to read /var/db/login-locks: Input/output error",
         kAuthErr, kAuthErr, cannot + "failed to read /var/db/login-locks: Input/output error"},
    };
    const std::string locks = lock_line("alice", 100, kFar) + lock_line("root", 100, kFar);
    const std::vector<Odd> rows = odd_files();
    ASSERT_EQ(rows.size(), std::size(expected));
    std::printf("| lock file | login_lock_find | lockout check alice | root preauth | alice account |\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Odd &odd = rows[i];
        const Expect &e = expected[i];
        SCOPED_TRACE(odd.what);
        clear_var_db();
        odd.plant(kLocks, locks);
        std::filesystem::remove(capture_);
        const std::string eio = odd.eio ? kLocks : "";
        const int found = find("alice", odd.eio);
        const Result checked = check("alice", eio);
        const int root = authenticate("root", eio), alice = account("alice", eio);
        row(odd.what, found, checked, root, alice);
        EXPECT_EQ(found, e.found);
        EXPECT_EQ(checked.status, e.status) << checked.out;
        EXPECT_TRUE(has(checked.out, e.says)) << checked.out;
        if (e.status != 0) {
            EXPECT_FALSE(has(checked.out, "not locked")) << checked.out;
        }
        EXPECT_EQ(root, e.root_preauth);
        EXPECT_EQ(alice, e.alice_account);
        if (!e.logged.empty()) {
            EXPECT_TRUE(logged_at(LOG_ERR, e.logged)) << logged();
            // Each refusal once a call: the tool's and the two logins'.
            const std::string refusal = e.logged.substr(cannot.size());
            EXPECT_EQ(count_of(logged(), "3 " + refusal), 3) << logged();
        }
    }
    // The link's other name is the store itself: warned of, never an error.
    clear_var_db();
    rows[0].plant(kLocks, locks);
    std::filesystem::remove(capture_);
    EXPECT_EQ(check("alice", "").status, 1);
    EXPECT_TRUE(logged_at(LOG_WARNING, "/var/db/login-locks has 2 links; another name points at the store"))
        << logged();
    EXPECT_EQ(count_of(logged(), "has 2 links"), 1) << logged();
}

TEST_F(StoreClients, OddCounterFilesCountOrRefuseAndLoseNothing)
{
    struct Expect {
        long count;         // alice's stored count after one failed login (1 before)
        std::string logged; // the module's LOG_ERR line, or "" when it counted
    };
    // preauth counts the attempt before its password is tested (authfail
    // then takes that count); one it cannot count is refused there.
    const std::string cannot =
        "cannot count the login attempt of 'alice' (it is refused before its password is tested): ";
    const Expect expected[] = {
        {2, ""},
        {-2, cannot + "refusing /var/db/login-attempts: it is a symbolic link"},
        {-2, cannot + "refusing /var/db/login-attempts: it is owned by user 1500"},
        {2, ""},
        {-2, cannot + "refusing /var/db/login-attempts: it is not a regular file"},
        {-2, cannot + "refusing /var/db/login-attempts: it is not a regular file"},
        {1, ""}, // an empty counter file: the first failure counts 1
        {-2, cannot + "failed to read /var/db/login-attempts: Input/output error"},
    };
    const std::string counts = count_line("bob", 4) + count_line("alice", 1);
    const std::vector<Odd> rows = odd_files();
    std::printf("| counter file | auth | alice's count | logged |\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Odd &odd = rows[i];
        const Expect &e = expected[i];
        SCOPED_TRACE(odd.what);
        clear_var_db();
        odd.plant(kAttempts, counts);
        std::filesystem::remove(capture_);
        const int code = authenticate("alice", odd.eio ? kAttempts : "", kWrong);
        struct stat now;
        const bool regular = ::lstat(kAttempts, &now) == 0 && S_ISREG(now.st_mode); // never wait on a FIFO
        std::string said = logged();
        if (size_t at = said.find("83 pam_orvex"); at != std::string::npos)
            said = said.substr(at, said.find('\n', at) - at);
        std::printf("| %s | %d | %ld | %s |\n", odd.what, code, regular ? stored_count("alice") : -2L,
                    e.logged.empty() ? "" : said.c_str());
        EXPECT_EQ(code, kAuthErr);
        if (e.count > 0) {
            EXPECT_EQ(stored_count("alice"), e.count);
            EXPECT_EQ(stored_count("bob"), e.count == 1 ? -1 : 4);
            struct stat st;
            ASSERT_EQ(::lstat(kAttempts, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            if (i == 0) { // the other name sees the same count
                EXPECT_EQ(read_file(std::string(kSpare) + "/x"), read_file(kAttempts));
            }
        } else {
            EXPECT_TRUE(logged_at(LOG_ERR, e.logged)) << logged();
            // Nothing lost: whatever held the counts holds them still.
            const std::string copy = std::string(kSpare) + "/copy";
            if (file_exists(copy)) {
                EXPECT_EQ(read_file(copy), counts);
            }
            struct stat st;
            if (::lstat(kAttempts, &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(read_file(kAttempts), counts);
            }
        }
    }
}

TEST_F(StoreClients, AFolderOthersMayWriteRefusesEveryStoreOperation)
{
    struct Folder {
        const char *what;
        std::function<bool()> make; // false: it could not be made here
        std::string named;          // the folder and mode the refusal names
    };
    // A tmpfs over /var for the row that puts a symbolic link at /var/db:
    // the sandbox's own /var/db is back when it is unmounted.
    struct OwnVar {
        bool ok = false;
        ~OwnVar()
        {
            if (ok)
                umount2("/var", MNT_DETACH);
        }
    } own_var;
    const Folder folders[] = {
        {"mode 1777", [] { return ::chmod("/var/db", 01777) == 0; }, "refusing /var/db as the store's folder: others may write to it (mode 1777)"},
        {"mode 0777", [] { return ::chmod("/var/db", 0777) == 0; }, "refusing /var/db as the store's folder: others may write to it (mode 0777)"},
        {"mode 0775, group-owned by a user",
         [] { return ::chown("/var/db", 0, kUserGroup) == 0 && ::chmod("/var/db", 0775) == 0; },
         "refusing /var/db as the store's folder: others may write to it (mode 0775)"},
        {"owned by a user", [] { return ::chown("/var/db", kUser, kUserGroup) == 0; },
         "refusing /var/db as the store's folder: it is owned by user 1500 (mode 0755)"},
        {"owned by a user, group root", [] { return ::chown("/var/db", kUser, 0) == 0; },
         "refusing /var/db as the store's folder: it is owned by user 1500 (mode 0755)"},
        {"a symbolic link to a user's folder",
         [&own_var] {
             own_var.ok = ::mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") == 0;
             return own_var.ok && ::mkdir("/var/bob", 0755) == 0 && ::chown("/var/bob", kUser, kUserGroup) == 0 &&
                    ::symlink("/var/bob", "/var/db") == 0;
         },
         "refusing /var/bob as the store's folder: it is owned by user 1500 (mode 0755)"},
    };
    const std::string locks = lock_line("alice", 100, kFar);
    for (const Folder &f : folders) {
        SCOPED_TRACE(f.what);
        clear_var_db();
        write_file(kLocks, locks);
        ASSERT_TRUE(f.make());
        if (std::string(f.what).find("symbolic") != std::string::npos)
            write_file("/var/bob/login-locks", locks);
        std::filesystem::remove(capture_);
        // bob is not locked: each client must still refuse, as it cannot
        // tell.
        EXPECT_EQ(find("alice", false), -1);
        login_lock_record r{};
        EXPECT_EQ(login_lock_find("bob", &r), -1);
        EXPECT_EQ(login_lock_add(10, "bob"), -1);
        EXPECT_EQ(login_lock_attempts_update("bob"), -1);
        EXPECT_EQ(login_lock_clear("alice"), -1);
        EXPECT_EQ(login_lock_clear_all(), -1);
        Result checked = check("bob", "");
        EXPECT_EQ(checked.status, 3) << checked.out;
        EXPECT_TRUE(has(checked.out, "ui-util lockout check: cannot tell: " + f.named + "\n")) << checked.out;
        EXPECT_EQ(run({ORVEX_UI_UTIL_TOOL, "lockout", "list"}, {}, env("")).status, 3);
        EXPECT_EQ(run({ORVEX_UI_UTIL_TOOL, "lockout", "attempts"}, {}, env("")).status, 3);
        EXPECT_EQ(authenticate("root", ""), kAuthErr);
        EXPECT_EQ(account("bob", ""), kAuthErr);
        EXPECT_EQ(authenticate("bob", "", kWrong), kAuthErr);
        // One line a call: the tool's three, and three of the logins'
        // (root's preauth, bob's account, bob's preauth: a refused preauth
        // ends the stack).
        EXPECT_EQ(count_of(logged(), "3 " + f.named + "\n"), 6) << logged();
        if (own_var.ok) {
            ::umount2("/var", MNT_DETACH);
            own_var.ok = false;
        }
        ::chown("/var/db", 0, 0);
        ::chmod("/var/db", 0755);
    }
    // The stock folder, root's and 0755, works.
    clear_var_db();
    write_file(kLocks, locks);
    EXPECT_EQ(find("alice", false), 0);
    EXPECT_EQ(check("bob", "").status, 0);
    EXPECT_EQ(account("bob", ""), kSuccess);
    EXPECT_EQ(authenticate("bob", ""), kSuccess);
    EXPECT_EQ(authenticate("alice", ""), kAuthErr);
}

} // namespace
