// platform_login_test.cpp - the platform's login-class database
// (/etc/login.conf), the password lookup and the terminal database
// (/etc/ttys), on small fixture files in the
// sandbox's /etc.
#include "platform/login_cap.h"
#include "platform/pwd.h"
#include "hostile_login_conf.h"
#include "platform/ttyent.h"
#include "store_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using orvex::sandbox::remove_etc;
using orvex::sandbox::write_etc;

struct Closer {
    void operator()(login_cap_t *lc) const { login_close(lc); }
};
using Class = std::unique_ptr<login_cap_t, Closer>;

std::optional<std::string> text_of(login_cap_t *lc, const char *cap)
{
    const char *s = login_getcapstr(lc, cap, nullptr, nullptr);
    if (!s)
        return std::nullopt;
    return std::string(s);
}

const char kLoginConf[] = R"(# login classes of the test
default:\
	:perm=view:\
	:welcome=hello:

staff|Staff members:\
	:perm=view control:\
	:tc=default:
staff:perm=a second record of the name is never read:
escapes:\
	:esc=\E[1m:nl=a\nb:ws=\t|\r|\b|\f:colon=x\cy:oct=\101\102:ctrl=^A^[:lit=\\\^:\
	:upper=\N|\R|\T|\B|\F|\C|\E:\
	:count#42:hex#0x1f:bad#12x:flag:
child:welcome=child:perm@:tc=parent:
parent:perm=shell:welcome=parent:flag:gone@:gone=x:
loop-a:tc=loop-b:
loop-b:tc=loop-a:
orphan:tc=nowhere:
)";

class LoginConf : public orvex::test::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(write_etc("login.conf", kLoginConf));
        }
    }
    void TearDown() override
    {
        remove_etc("login.conf");
        SandboxTest::TearDown();
    }
};

TEST_F(LoginConf, TextCapabilitiesDecodeInheritAndCancel)
{
    struct Case {
        const char *klass, *cap;
        std::optional<std::string> want;
    } cases[] = {
        {"default", "perm", "view"},
        {"staff", "perm", "view control"},    // the first record of the name
        {"staff", "welcome", "hello"},        // inherited through tc=
        {"Staff members", "perm", "view control"},
        {"escapes", "esc", "\033[1m"},
        {"escapes", "nl", "a\nb"},
        {"escapes", "ws", "\t|\r|\b|\f"},
        {"escapes", "colon", "x:y"},
        {"escapes", "oct", "AB"},
        {"escapes", "ctrl", "\001\033"},
        {"escapes", "lit", "\\^"},
        {"escapes", "upper", "\n|\r|\t|\b|\f|:|\033"},
        {"escapes", "count", std::nullopt},   // a number is no text
        {"escapes", "flag", std::nullopt},    // nor is a boolean
        {"child", "welcome", "child"},        // defined before tc= wins
        {"child", "perm", std::nullopt},      // perm@ cancels the inherited perm
        {"parent", "gone", std::nullopt},     // gone@ cancels the later gone=
        {"default", "missing", std::nullopt},
    };
    for (const Case &c : cases) {
        Class lc(login_getclass(c.klass));
        ASSERT_TRUE(lc) << c.klass;
        EXPECT_STREQ(lc->lc_class, c.klass);
        EXPECT_EQ(text_of(lc.get(), c.cap), c.want) << c.klass << " " << c.cap;
    }
}

TEST_F(LoginConf, NumbersBooleansAndDefaults)
{
    Class esc(login_getclass("escapes"));
    ASSERT_TRUE(esc);
    EXPECT_EQ(login_getcapnum(esc.get(), "count", -1, -2), 42);
    EXPECT_EQ(login_getcapnum(esc.get(), "hex", -1, -2), 0x1f);
    EXPECT_EQ(login_getcapnum(esc.get(), "bad", -1, -2), -2);
    EXPECT_EQ(login_getcapnum(esc.get(), "nl", -1, -2), -1); // a text is no number
    EXPECT_EQ(login_getcapbool(esc.get(), "flag", 0), 1);
    EXPECT_EQ(login_getcapbool(esc.get(), "count", 7), 7);

    Class child(login_getclass("child"));
    ASSERT_TRUE(child);
    EXPECT_EQ(login_getcapbool(child.get(), "flag", 0), 1); // inherited
    EXPECT_EQ(login_getcapbool(child.get(), "gone", 5), 0); // cancelled

    // Absent: the default itself; unusable arguments: the error value.
    const char fallback[] = "fallback", error[] = "error";
    EXPECT_EQ(login_getcapstr(esc.get(), "none", fallback, error), fallback);
    EXPECT_EQ(login_getcapstr(esc.get(), nullptr, fallback, error), error);
    EXPECT_EQ(login_getcapstr(nullptr, "esc", fallback, error), error);
}

TEST_F(LoginConf, TextsBelongToTheClassUntilItCloses)
{
    // Many texts asked for, some more than once: every one stays valid and
    // unchanged while the class is open (the sanitizer build sees a text
    // that moved or was freed early), and login_close releases them all.
    Class esc(login_getclass("escapes"));
    ASSERT_TRUE(esc);
    std::vector<std::pair<const char *, std::string>> seen;
    for (int round = 0; round < 40; ++round)
        for (const char *cap : {"esc", "nl", "colon", "oct", "ctrl", "lit"}) {
            const char *text = login_getcapstr(esc.get(), cap, nullptr, nullptr);
            ASSERT_NE(text, nullptr) << cap;
            seen.emplace_back(text, text);
        }
    for (const auto &[text, copy] : seen)
        EXPECT_EQ(std::string(text), copy);
}

TEST_F(LoginConf, EmptyOrUnknownClassOpensDefault)
{
    for (const char *name : {"nosuch", "", static_cast<const char *>(nullptr)}) {
        Class lc(login_getclass(name));
        ASSERT_TRUE(lc);
        EXPECT_STREQ(lc->lc_class, "default");
        EXPECT_EQ(text_of(lc.get(), "perm"), "view");
    }
    struct passwd pw {};
    pw.pw_class = const_cast<char *>("staff");
    Class by_entry(login_getpwclass(&pw));
    ASSERT_TRUE(by_entry);
    EXPECT_STREQ(by_entry->lc_class, "staff");
}

TEST_F(LoginConf, AnAccountOfUidZeroTriesRootBeforeDefault)
{
    ASSERT_TRUE(write_etc("login.conf", "default:perm=view:\nroot:perm=all:\nstaff:perm=view control:\n"
                                        "loop:tc=loop:\n"));
    struct Case {
        uid_t uid;
        const char *klass;
        const char *opened; // null: no class opens
    } cases[] = {
        {0, nullptr, "root"},       {0, "", "root"},          {0, "nosuch", "root"},
        {0, "staff", "staff"},      {0, "default", "default"}, {0, "loop", nullptr},
        {1001, "", "default"},      {1001, "nosuch", "default"}, {1001, "root", "root"},
    };
    for (const Case &c : cases) {
        struct passwd pw {};
        pw.pw_uid = c.uid;
        pw.pw_class = const_cast<char *>(c.klass);
        Class lc(login_getpwclass(&pw));
        const std::string what = std::to_string(c.uid) + " " + (c.klass ? c.klass : "(null)");
        if (!c.opened) {
            EXPECT_FALSE(lc) << what;
            continue;
        }
        ASSERT_TRUE(lc) << what;
        EXPECT_STREQ(lc->lc_class, c.opened) << what;
    }
    // Without a "root" record, uid 0 opens "default".
    ASSERT_TRUE(write_etc("login.conf", "default:perm=view:\n"));
    struct passwd root {};
    Class lc(login_getpwclass(&root));
    ASSERT_TRUE(lc);
    EXPECT_STREQ(lc->lc_class, "default");
}

TEST_F(LoginConf, BrokenInheritanceIsAnError)
{
    errno = 0;
    EXPECT_FALSE(Class(login_getclass("loop-a")));
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_FALSE(Class(login_getclass("orphan")));
    EXPECT_EQ(errno, ENOENT);
}

// How physical lines make records and fields: each case is the whole file
// and the fields that the class's record comes to.
TEST_F(LoginConf, LinesJoinIntoRecordsAsWritten)
{
    struct Case {
        const char *file, *klass, *fields;
    } cases[] = {
        {"a:\\\r\n\t:x=1:\\\r\n\t:y=2:\r\n", "a", "x=1:y=2:"},            // CRLF lines
        {"a:perm=view \\\n\t  control:z:\n", "a", "perm=view control:z:"}, // a field over two lines
        {"spl\\\n  it|other:x=1:\n", "split", "x=1:"},                    // names over two lines
        {"#a:x=1:\\\na:x=2:\n", "a", "x=2:"},                              // a comment never goes on
        {"a:x=\\\\\\\\\nb:y=1:\n", "b", "y=1:"},                           // an escaped backslash ends the line
        {"a:x=1:\\\n#b:y=1:\n", "a", "x=1:#b:y=1:"},                       // a continued line is no comment
        {"  :  a|b :x=1: :\t:\n", "  a", "x=1:"},                          // blank fields drop, names as written
        {"a:x=1\\:tc=b:\nb:y=1:\n", "a", "x=1\\:tc=b:"},                   // an escaped colon splits nothing
        {"a:x=1:\\", "a", "x=1:"},                                         // the file ends in a continuation
        {"c:z:\n\na:tc=c:x=1:tc=c:\n", "a", "z:x=1:"},                     // a record taken in twice: its fields once
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_etc("login.conf", c.file));
        Class lc(login_getclass(c.klass));
        ASSERT_TRUE(lc) << c.file;
        EXPECT_STREQ(lc->lc_class, c.klass) << c.file;
        EXPECT_STREQ(lc->lc_cap, c.fields) << c.file;
    }
}

TEST_F(LoginConf, InheritanceAndSizeHaveLimits)
{
    // A chain of n records, c0 taking in c1 and so on.
    auto chain = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "c" + std::to_string(i) + ":v" + std::to_string(i) + (i + 1 < n ? ":tc=c" + std::to_string(i + 1) : "") + ":\n";
        return text;
    };
    // A record of n fields.
    auto wide = [](int n) {
        std::string text = "w:";
        for (int i = 0; i < n; ++i)
            text += "f" + std::to_string(i) + ":";
        return text + "\n";
    };
    // Records that take in the next one twice, 31 deep, and hold no field.
    std::string doubling;
    for (int i = 0; i < 31; ++i)
        doubling += "d" + std::to_string(i) + ":tc=d" + std::to_string(i + 1) + ":tc=d" + std::to_string(i + 1) + ":\n";
    doubling += "d31:\n";

    struct Case {
        std::string file;
        const char *klass;
        int error; // 0: opens
    } cases[] = {
        {chain(32), "c0", 0},
        {chain(33), "c0", ELOOP},
        {wide(10000), "w", 0},
        {wide(10001), "w", E2BIG},
        {doubling, "d0", E2BIG},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_etc("login.conf", c.file));
        errno = 0;
        Class lc(login_getclass(c.klass));
        if (c.error == 0) {
            EXPECT_TRUE(lc) << c.klass << " of " << c.file.size() << " bytes";
        } else {
            EXPECT_FALSE(lc) << c.klass;
            EXPECT_EQ(errno, c.error) << c.klass << " of " << c.file.size() << " bytes";
        }
    }
}

// Files that make a lookup as costly as their size allows still open the
// class with its first definitions, and a tc= more refuses it as before.
// (How long they take is the benchmark's to measure.)
TEST_F(LoginConf, HostileFilesGiveTheRightAnswer)
{
    for (int inclusions : {9999, 10000})
        for (const orvex::test::HostileLoginConf &h : orvex::test::hostile_login_confs(inclusions)) {
            ASSERT_TRUE(write_etc("login.conf", h.text));
            errno = 0;
            Class lc(login_getclass("a"));
            if (inclusions == 10000) {
                EXPECT_FALSE(lc) << h.name << ": 10,001 fields";
                EXPECT_EQ(errno, E2BIG) << h.name;
                continue;
            }
            ASSERT_TRUE(lc) << h.name << ": " << std::strerror(errno);
            EXPECT_STREQ(lc->lc_class, "a");
            EXPECT_EQ(text_of(lc.get(), "x"), "1") << h.name;
            EXPECT_EQ(text_of(lc.get(), "y"), h.y) << h.name;
            EXPECT_EQ(text_of(lc.get(), "k"), std::nullopt) << h.name;
        }
}

TEST_F(LoginConf, NoRecordOrNoFileGivesNull)
{
    ASSERT_TRUE(write_etc("login.conf", "staff:perm=view:\n"));
    EXPECT_TRUE(Class(login_getclass("staff")));
    EXPECT_FALSE(Class(login_getclass("nosuch"))); // and no default to fall back on
    remove_etc("login.conf");
    EXPECT_FALSE(Class(login_getclass("staff")));
}

// Something other than a regular file at the database's name: no class, an
// error, and no wait (a FIFO nobody writes into would hold the login for
// ever; the child's alarm makes such a wait a failure).
TEST_F(LoginConf, ADatabaseThatIsNoRegularFileIsAnErrorAtOnce)
{
    struct Case {
        const char *what;
        int (*make)(const char *);
        int error;
    };
    const Case cases[] = {
        {"a FIFO", [](const char *p) { return ::mkfifo(p, 0644); }, EINVAL},
        {"a directory", [](const char *p) { return ::mkdir(p, 0755); }, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_etc("login.conf");
        ASSERT_EQ(c.make("/etc/login.conf"), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(5);
            errno = 0;
            login_cap_t *lc = login_getclass("staff");
            _exit(lc == nullptr && errno == c.error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        ::rmdir("/etc/login.conf");
        ::unlink("/etc/login.conf");
    }
}

class PasswordLookup : public orvex::test::SandboxTest {
protected:
    void TearDown() override
    {
        remove_etc("master.passwd");
        SandboxTest::TearDown();
    }
};

TEST_F(PasswordLookup, ReadsTheTargetsTenFields)
{
    std::string gecos(1500, 'g'); // a line longer than any read buffer
    ASSERT_TRUE(write_etc("master.passwd",
                          "# accounts\n"
                          "alice:$6$hash:1001:1002:staff:1700000000:1800000000:Alice:/home/alice:/bin/sh\n"
                          "bob:*:1003:1003::::" + gecos + ":/home/bob:/bin/false\n"
                          "broken:*:x:1::0:0::/:/bin/sh\n"
                          "short:*:1:1\n"));
    struct passwd *pw = getpwnam("alice");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "alice");
    EXPECT_STREQ(pw->pw_passwd, "$6$hash");
    EXPECT_EQ(pw->pw_uid, 1001u);
    EXPECT_EQ(pw->pw_gid, 1002u);
    EXPECT_STREQ(pw->pw_class, "staff");
    EXPECT_EQ(pw->pw_change, 1700000000);
    EXPECT_EQ(pw->pw_expire, 1800000000);
    EXPECT_STREQ(pw->pw_gecos, "Alice");
    EXPECT_STREQ(pw->pw_dir, "/home/alice");
    EXPECT_STREQ(pw->pw_shell, "/bin/sh");
    endpwent();

    pw = getpwnam("bob");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_class, "");
    EXPECT_EQ(pw->pw_expire, 0);
    EXPECT_EQ(pw->pw_gecos, gecos);
    EXPECT_STREQ(pw->pw_shell, "/bin/false");

    // Malformed lines are no entries.
    EXPECT_EQ(getpwnam("broken"), nullptr);
    EXPECT_EQ(getpwnam("short"), nullptr);
    EXPECT_EQ(getpwnam(nullptr), nullptr);
}

// The accounts are the system's; master.passwd gives the class and expiry
// of those it lists, and an account it does not list is in no class (the
// class "default"), found as any other.
TEST_F(PasswordLookup, TheClassFileMapsTheSystemsAccounts)
{
    ASSERT_TRUE(write_etc("nsswitch.conf", "passwd: files\ngroup: files\n"));
    ASSERT_TRUE(write_etc("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                    "alice:x:2001:3001:Alice:/home/alice:/bin/bash\n"
                                    "bob:x:2002:3002:Bob:/home/bob:/bin/sh\n"));
    // alice listed with another uid and home: the system's win, the class
    // and expiry are the file's.  carol is the file's alone.
    ASSERT_TRUE(write_etc("master.passwd", "alice:*:1001:1001:staff:0:1800000000:A:/nowhere:/bin/false\n"
                                           "carol:*:1005:1005:ops:0:0:Carol:/home/carol:/bin/sh\n"));
    struct Want {
        const char *name;
        uid_t uid;
        const char *klass, *dir;
        time_t expire;
    } wants[] = {
        {"alice", 2001, "staff", "/home/alice", 1800000000},
        {"bob", 2002, "", "/home/bob", 0},
        {"root", 0, "", "/root", 0},
        {"carol", 1005, "ops", "/home/carol", 0},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        errno = 0;
        struct passwd *pw = getpwnam(w.name);
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(pw->pw_uid, w.uid);
        EXPECT_STREQ(pw->pw_class, w.klass);
        EXPECT_STREQ(pw->pw_dir, w.dir);
        EXPECT_EQ(pw->pw_expire, w.expire);
        endpwent();
    }
    // Unknown to both: null, and no error.
    errno = 0;
    EXPECT_EQ(getpwnam("nobody-here"), nullptr);
    EXPECT_EQ(errno, 0);
}

// A class file that exists but cannot be read: no account is handed out
// without its class, and the failure is an error, never "no such user".
TEST_F(PasswordLookup, AClassFileThatCannotBeReadIsAnError)
{
    ASSERT_TRUE(write_etc("nsswitch.conf", "passwd: files\ngroup: files\n"));
    ASSERT_TRUE(write_etc("passwd", "bob:x:2002:3002:Bob:/home/bob:/bin/sh\n"));
    remove_etc("master.passwd");
    ASSERT_EQ(::mkdir("/etc/master.passwd", 0755), 0);
    for (const char *name : {"bob", "nobody-here"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(getpwnam(name), nullptr);
        EXPECT_EQ(errno, EISDIR);
    }
    ASSERT_EQ(::rmdir("/etc/master.passwd"), 0);
    ASSERT_EQ(::mkfifo("/etc/master.passwd", 0644), 0); // never waited on
    errno = 0;
    EXPECT_EQ(getpwnam("bob"), nullptr);
    EXPECT_NE(errno, 0);
}

TEST_F(PasswordLookup, LinesWithNulBytesAreNoEntries)
{
    // A NUL at the start of a line (and one inside another) must neither
    // overrun the reader nor hide the entries that follow.
    const std::string text = std::string("\0junk\n", 6) + std::string("eve:*:7:7::0:0:\0x:/:/bin/sh\n", 28) +
                             "carol:*:1005:1005:staff:0:0:Carol:/home/carol:/bin/sh\n";
    ASSERT_TRUE(write_etc("master.passwd", text));
    struct passwd *pw = getpwnam("carol");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 1005u);
    EXPECT_EQ(getpwnam("eve"), nullptr);
    endpwent();
}

TEST_F(PasswordLookup, WithoutTheFileAsksTheSystemsDatabase)
{
    // The system's database reads the overlay's /etc/passwd, not the machine's.
    ASSERT_TRUE(write_etc("nsswitch.conf", "passwd: files\ngroup: files\n"));
    ASSERT_TRUE(write_etc("passwd", "nssuser:x:4242:4343:NSS User:/home/nss:/bin/sh\n"));
    remove_etc("master.passwd");
    struct passwd *pw = getpwnam("nssuser");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 4242u);
    EXPECT_EQ(pw->pw_gid, 4343u);
    EXPECT_STREQ(pw->pw_class, "");
    EXPECT_EQ(pw->pw_expire, 0);
    EXPECT_STREQ(pw->pw_dir, "/home/nss");
    EXPECT_EQ(getpwnam("nobody-here"), nullptr);

    // A master.passwd that exists but cannot be opened does not send the
    // lookup to the system's database, which knows no class and no expiry.
    ASSERT_EQ(::symlink("master.passwd", "/etc/master.passwd"), 0); // a loop: ELOOP
    EXPECT_EQ(getpwnam("nssuser"), nullptr);
}

using TerminalDatabase = orvex::test::SandboxTest;

TEST_F(TerminalDatabase, ReadsEveryFieldOfTheLine)
{
    ASSERT_TRUE(write_etc("ttys", "# terminals\n"
                                  "\n"
                                  "console none unknown off secure\n"
                                  "ttyv0\t\"/usr/libexec/getty Pc\"  xterm  onifexists secure  window=\"/bin/w -d :0\""
                                  " group=wheel  # first  virtual\n"
                                  "ttyu0 \"/usr/libexec/getty 3wire\" vt100 onifconsole dialup network wired secure\n"
                                  "pts/1 none network\n"));
    struct ttyent *te = getttynam("ttyv0");
    ASSERT_NE(te, nullptr);
    EXPECT_STREQ(te->ty_name, "ttyv0");
    EXPECT_STREQ(te->ty_getty, "/usr/libexec/getty Pc");
    EXPECT_STREQ(te->ty_type, "xterm");
    EXPECT_EQ(te->ty_status, TTY_ON | TTY_IFEXISTS | TTY_SECURE);
    ASSERT_NE(te->ty_window, nullptr);
    EXPECT_STREQ(te->ty_window, "/bin/w -d :0");
    ASSERT_NE(te->ty_group, nullptr);
    EXPECT_STREQ(te->ty_group, "wheel");
    ASSERT_NE(te->ty_comment, nullptr);
    EXPECT_STREQ(te->ty_comment, "first  virtual");

    // The flags up to the first word that is none; nothing after it.
    te = getttynam("ttyu0");
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->ty_status, TTY_ON | TTY_IFCONSOLE | TTY_DIALUP | TTY_NETWORK);

    te = getttynam("pts/1");
    ASSERT_NE(te, nullptr);
    EXPECT_STREQ(te->ty_type, "network");
    EXPECT_EQ(te->ty_status, 0);
    EXPECT_EQ(te->ty_window, nullptr);
    EXPECT_EQ(te->ty_group, nullptr);
    EXPECT_EQ(te->ty_comment, nullptr);

    EXPECT_EQ(getttynam("ttyv1"), nullptr);
    EXPECT_EQ(getttynam(nullptr), nullptr);
    remove_etc("ttys");
    EXPECT_EQ(getttynam("ttyv0"), nullptr); // no file, no entry
}

// A FIFO at the terminal database's name: no entry, and no wait (the
// child's alarm makes a wait a failure).
TEST_F(TerminalDatabase, AFifoAtItsNameIsNoEntryAtOnce)
{
    remove_etc("ttys");
    ASSERT_EQ(::mkfifo("/etc/ttys", 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(5);
        _exit(getttynam("ttyv0") == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::unlink("/etc/ttys");
}

} // namespace
