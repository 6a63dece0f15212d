// store_query_test.cpp - whether a user is locked out, whether a lock has
// run out, the locks in force, and the secure-terminal test.
#include "orvex-ui-util.h"
#include "recorder.h"
#include "store_fixture.h"
#include "store_lines.h"


#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::test;

namespace {

// Set by the test program's fsync: how many times a store file itself was
// synced (a rewrite's copy-back ends so), and whether the store was still
// locked by this process then.
int copies_seen;
bool store_locked_during_copy;

int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

struct Walked {
    std::vector<login_lock_record> records;
};

void collect(login_lock_record *r, void *arg) { static_cast<Walked *>(arg)->records.push_back(*r); }

class Query : public SandboxTest {};

} // namespace

// Takes the C library's place, checks the store's lock when a store file
// is synced, and hands on.
extern "C" int fsync(int fd)
{
    struct stat synced, store;
    if (fstat(fd, &synced) == 0 && S_ISREG(synced.st_mode)) {
        for (const char *path : {kLocks, kAttempts}) {
            if (stat(path, &store) != 0 || store.st_ino != synced.st_ino || store.st_dev != synced.st_dev)
                continue;
            ++copies_seen;
            int probe = open(path, O_RDONLY);
            store_locked_during_copy = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK;
            if (probe >= 0)
                close(probe);
        }
    }
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

TEST_F(Query, WithoutLockFile)
{
    login_lock_record r{};
    Walked w;
    EXPECT_EQ(login_lock_find("root", &r), -1);
    EXPECT_EQ(login_lock_walk(collect, &w), 0);
    EXPECT_TRUE(w.records.empty());
    EXPECT_EQ(login_lock_count(), 0);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(file_exists(kLocks));
}

TEST_F(Query, InForceUntilTheSecondAfterUnlock)
{
    write_file(kLocks, lock_line("root", 700, 1000));
    write_file(kAttempts, count_line("root", 5) + count_line("bob", 1));
    login_lock_record r{};
    set_time(1000);
    EXPECT_EQ(login_lock_find("root", &r), 0);
    EXPECT_STREQ(r.ll_user, "root");
    EXPECT_EQ(r.ll_lock_time, 700);
    EXPECT_EQ(r.ll_unlock_time, 1000);
    EXPECT_EQ(login_lock_count(), 1);
    EXPECT_EQ(login_lock_is_expired(&r), 0);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0);

    set_time(1001);
    EXPECT_EQ(login_lock_is_expired(&r), 1);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 1);
    EXPECT_EQ(login_lock_count(), 0);
    EXPECT_TRUE(events().empty());
    // The expired lock goes, and with it the user's count.
    int fds = open_descriptors();
    copies_seen = 0;
    EXPECT_EQ(login_lock_find("root", &r), -1);
    EXPECT_EQ(open_descriptors(), fds) << "the lock file is closed exactly once";
    EXPECT_EQ(read_file(kLocks), "");
    EXPECT_EQ(read_file(kAttempts), count_line("bob", 1));
    EXPECT_EQ(copies_seen, 2);
    EXPECT_TRUE(store_locked_during_copy) << "the lock file was released before its rewrite";
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].tag, "LIBVYK_LOGIN_ACCOUNT_UNLOCKED");
    EXPECT_EQ(events()[0].args, std::vector<std::string>{"root"});
    EXPECT_FALSE(file_exists(std::string(kLocks) + "+"));
}

TEST_F(Query, DuplicateLines)
{
    set_time(5000);
    // Expired first, in force second.
    write_file(kLocks, lock_line("root", 1, 4000) + lock_line("bob", 1, 9000) + lock_line("root", 1, 9000));
    Walked w;
    EXPECT_EQ(login_lock_walk(collect, &w), 2);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0) << "the last line decides";
    login_lock_record r{};
    EXPECT_EQ(login_lock_find("root", &r), -1) << "the first line decides";
    EXPECT_EQ(read_file(kLocks), lock_line("bob", 1, 9000)) << "both lines of the user go";

    // In force first, expired second; both in force are both reported.
    write_file(kLocks, lock_line("root", 1, 9000) + lock_line("root", 2, 4000) + lock_line("root", 3, 9001));
    EXPECT_EQ(login_lock_find("root", &r), 0);
    EXPECT_EQ(r.ll_lock_time, 1);
    EXPECT_EQ(login_lock_count(), 2);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0);
    write_file(kLocks, lock_line("root", 1, 9000) + lock_line("root", 2, 4000));
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 1);
}

// The last complete line of the user decides, wherever the lines around it
// end and however a long line comes apart.
TEST_F(Query, ExpiredByUserTakesTheLastCompleteLine)
{
    set_time(5000);
    const std::string k = key("root");
    const std::string expired = lock_line("root", 1, 4000), in_force = lock_line("root", 1, 9000);
    // 611 characters of another user's line, then root's expired lock as
    // the second piece of the same line.
    const std::string cut = std::string(611, 'x') + expired;
    struct Case {
        std::string content;
        int want;
    } cases[] = {
        {in_force + expired, 1},
        {expired + in_force, 0},
        {expired + in_force.substr(0, in_force.size() - 1), 0}, // no newline at the end
        {expired + k + "|1\n" + k + "|1|soon\n", 1},           // incomplete lines after it
        {expired + lock_line("bob", 1, 9000), 1},
        {in_force + cut, 1},
        {in_force + cut + std::string(700, 'y') + "\n", 1},      // the long line not the last
        {cut + in_force, 0},
        {expired + "\n\n" + in_force + "\n", 0},               // empty lines
        {lock_line("bob", 1, 4000), 0},                          // no line of root's
        {"", 0},
    };
    for (const Case &c : cases) {
        write_file(kLocks, c.content);
        EXPECT_EQ(login_lock_is_expired_by_user("root"), c.want) << c.content;
    }
}

TEST_F(Query, OtherUsersExpiredLinesStay)
{
    set_time(5000);
    const std::string locks = lock_line("bob", 1, 10) + lock_line("root", 1, 9000);
    write_file(kLocks, locks);
    login_lock_record r{};
    EXPECT_EQ(login_lock_find("root", &r), 0);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0);
    EXPECT_EQ(login_lock_find("carol", &r), -1);
    EXPECT_EQ(read_file(kLocks), locks);
    Walked w;
    EXPECT_EQ(login_lock_walk(collect, &w), 1);
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_STREQ(w.records[0].ll_user, "root");
}

TEST_F(Query, NamesInRecords)
{
    set_time(5000);
    const std::string longname(100, 'u');
    write_file(kLocks, lock_line(longname, 1, 9000));
    Walked w;
    EXPECT_EQ(login_lock_walk(collect, &w), 1);
    EXPECT_EQ(std::string(w.records.at(0).ll_user), std::string(64, 'u')) << "decoded and cut to 64 bytes";
    login_lock_record r{};
    const std::string other = std::string(127, 'u') + "zzz"; // same key: the first 127 bytes
    EXPECT_EQ(login_lock_find(other.c_str(), &r), -1);
    EXPECT_EQ(login_lock_find(longname.c_str(), &r), 0);
    EXPECT_EQ(std::string(r.ll_user), std::string(64, 'u'));

    write_file(kLocks, lock_line(std::string(127, 'u'), 1, 9000));
    EXPECT_EQ(login_lock_find(other.c_str(), &r), 0) << "names agreeing in 127 bytes share the lock";
}

TEST_F(Query, IncompleteAndOddLines)
{
    set_time(5000);
    login_lock_record r{};
    write_file(kLocks, key("root") + "|123\n");
    EXPECT_EQ(login_lock_find("root", &r), -1);
    EXPECT_STREQ(r.ll_user, "root");
    EXPECT_EQ(r.ll_lock_time, 123);
    EXPECT_EQ(login_lock_is_expired_by_user("root"), 0);
    EXPECT_EQ(login_lock_count(), 0);

    // Doubled separators read as single ones; whatever follows a third is ignored.
    write_file(kLocks, "||" + key("root") + "||100||9000||junk\n");
    EXPECT_EQ(login_lock_find("root", &r), 0);
    EXPECT_EQ(r.ll_unlock_time, 9000);

    // The empty name's line starts with "|" and never matches.
    write_file(kLocks, lock_line("", 1, 9000));
    EXPECT_EQ(login_lock_find("", &r), -1);
    EXPECT_EQ(login_lock_count(), 0);

    // A time that is not a number makes the line incomplete.
    write_file(kLocks, key("root") + "|100|soon\n");
    EXPECT_EQ(login_lock_find("root", &r), -1);
    EXPECT_EQ(login_lock_count(), 0);
}

// A clock of ten digits, as every present time has: the count then reads
// the usual line without splitting it, and must agree with the walk, which
// always splits.
TEST_F(Query, CountOnTenDigitClock)
{
    set_time(1700000042);
    const std::string k = key("root");
    const std::string wide(50, 'w'); // with "|1|1700000042\n", 64 characters
    struct Case {
        std::string line;
        int in_force;
    } cases[] = {
        {k + "|1|1700000042\n", 1},   // the second of unlocking
        {k + "|1|1700000041\n", 0},   // differing in the last two digits
        {k + "|1|1700000043\n", 1},
        {k + "|1|1700000142\n", 1},   // in the first eight
        {k + "|1|1699999999\n", 0},
        {k + "|1|0999999999\n", 0},   // ten digits with a leading zero
        {k + "|1|9999999999\n", 1},   // beyond 32 bits: the largest time
        {k + "|1|1700000042", 1},       // no newline at the end of the file
        {k + "|1|170000004\n", 0},    // nine digits
        {k + "|1|17000000420\n", 1},  // eleven
        {k + "|1|170000004a\n", 0},   // ten characters, not all digits
        {k + "|1|1700000042x\n", 1},  // digits, then what ends the number
        {k + "|1|1700000042\r\n", 1},
        {k + "|1| 1700000042\n", 1},  // white space and sign
        {k + "|1|+1700000042\n", 1},
        {k + "|1|-1700000042\n", 1},  // the moment nearest the present with its low bits: 2052
        {k + "|1|-1\n", 0},           // 1969, nearer than 2106
        {k + "| 1|1700000042\n", 1},
        {k + "|-1|1700000042\n", 1},
        {k + "|x|1700000042\n", 0},   // a lock time that is no number
        {k + "||1|1700000042\n", 1},  // a run of separators is one
        {k + "|1||1700000042\n", 1},
        {"|" + k + "|1|1700000042\n", 1},
        {k + "|1|1700000042|junk\n", 1}, // what follows a third is ignored
        {k + "|1700000042\n", 0},     // two fields
        {wide + "|1|1700000042\n", 1},
        {wide + "x|1|1700000041\n", 0},  // 65 characters
        {wide + "x|1|1700000042\n", 1},
    };
    for (const Case &c : cases) {
        write_file(kLocks, c.line);
        Walked w;
        EXPECT_EQ(login_lock_count(), c.in_force) << c.line;
        EXPECT_EQ(login_lock_walk(collect, &w), c.in_force) << c.line;
    }
    // The same lines in one file, each line's block of 64 bytes placed
    // differently.
    std::string all;
    int total = 0;
    for (const Case &c : cases) {
        all += c.line.back() == '\n' ? c.line : c.line + "\n";
        total += c.in_force;
    }
    write_file(kLocks, all);
    EXPECT_EQ(login_lock_count(), total);

    // Past 2038-01-19T03:14:07Z the times are negative: at 03:20:00 a lock
    // made then for ten minutes reads -2147483296|-2147482696.
    set_time(INT64_C(2147484000));
    const Case after[] = {
        {k + "|-2147483296|-2147483296\n", 1}, // the second of unlocking
        {k + "|-2147483296|-2147483297\n", 0},
        {k + "|-2147483296|-2147482696\n", 1},
        {k + "|2147483000|2147483600\n", 0},   // ran out before the edge
        {k + "|2147483000|2147483647\n", 1},   // no end
        {k + "|1|-2147483648\n", 0},           // 03:14:08
        {k + "|1|-2147483649\n", 0},           // beyond 32 bits: saturates, 03:14:08
        {k + "|1|-1\n", 1},                    // 2106
        {k + "|1|-02147482696\n", 1},          // eleven digits
    };
    for (const Case &c : after) {
        write_file(kLocks, c.line);
        Walked w;
        EXPECT_EQ(login_lock_count(), c.in_force) << c.line;
        EXPECT_EQ(login_lock_walk(collect, &w), c.in_force) << c.line;
    }
}

TEST_F(Query, LongLinesArriveInPieces)
{
    // A line of 700 characters reads as one of 611 and one of 89: here the
    // 89 end in a complete lock of bob's, which the queries then see.
    set_time(5000);
    const std::string tail = lock_line("bob", 1, 9000);
    const std::string line = std::string(611, 'x') + std::string(89 - tail.size(), '|') + tail;
    ASSERT_EQ(line.size(), 700u);
    write_file(kLocks, line);
    EXPECT_EQ(login_lock_count(), 1);
    login_lock_record r{};
    EXPECT_EQ(login_lock_find("bob", &r), 0);
    write_file(kLocks, std::string(611 - 89, 'x') + line.substr(611));
    EXPECT_EQ(login_lock_count(), 0) << "within 611 characters it is one line";
}

TEST_F(Query, SecureTerminal)
{
    auto in_child = [](auto &&body) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        int status;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(in_child([] {
                  int null = open("/dev/null", O_RDONLY);
                  dup2(null, 0);
                  return login_lock_is_secure_tty();
              }),
              0);

    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The terminal database is asked for the last part of the path.
    const std::string base = std::string(name).substr(std::string(name).rfind('/') + 1);
    auto on_pty = [&] {
        dup2(slave, 0);
        return login_lock_is_secure_tty();
    };
    const std::string getty = " \"/usr/libexec/getty Pc\" xterm ";
    struct Case {
        std::string ttys;
        int secure;
    } cases[] = {
        {"console none unknown off secure\n", 0},                      // no entry for the terminal
        {base + " none network on\n", 0},                              // an entry that is not secure
        {"console none unknown off\n" + base + " none network on secure\n", 1},
        {base + getty + "onifexists secure\n", 1},                     // the stock console line
        {base + getty + "onifconsole dialup group=wheel secure\n", 1}, // every flag is known
        {base + " \"a # b\" \"x y\" window=\"/bin/w -d :0\" secure # a comment\n", 1},
        {base + " none network on # secure\n", 0},                     // a secure in the comment
        {"# " + base + " none network on secure\n", 0},                // a comment line
        {base + "0 none network on secure\n", 0},                      // another terminal's name
        {base + " none network on\n" + base + " none network on secure\n", 0}, // the first line counts
        {base + " none network wired secure\n", 0},                    // no flag after an unknown word
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(orvex::sandbox::write_etc("ttys", c.ttys));
        EXPECT_EQ(in_child(on_pty), c.secure) << c.ttys;
    }
    orvex::sandbox::remove_etc("ttys");
    close(master);
    close(slave);
}

} // namespace
