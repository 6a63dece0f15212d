// platform_services_test.cpp - the platform layer's event logger and
// file_copy.  This program defines syslog() itself to see what the logger
// hands on; it uses the platform's own logging_event and file_copy.
#include "platform/event_logging.h"
#include "platform/file_copy.h"
#include "store_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {
// Checks the text the event logger gives to `syslog` and the way `file_copy` treats its
// destination. The `syslog` defined here formats each call and appends priority and text to
// `syslogged`, which the formatting test reads in call order. That vector lives as long as the
// program, so the test clears it before logging. The copy tests use files in the sandbox and
// compare content, inode and mode.
std::vector<std::pair<int, std::string>> syslogged;
}

// C linkage and the library's signature let the logger's calls resolve to this definition.
extern "C" void syslog(int priority, const char *format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    // Output is bounded by the buffer: text beyond 4095 characters is cut.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    syslogged.emplace_back(priority, buf);
}

using namespace orvex::test;

TEST(EventLogger, FormatsMessageAndNamesArguments)
{
    // Tag lists end with null. `FLAG_128` takes no format argument and becomes `flags="128"`; the
    // other tags take the arguments in order.
    const char *user_tags[] = {"FLAG_128", "username", nullptr};
    const char *perm_tags[] = {"function-name", "permission-type", "permission-bits", nullptr};
    const char *flag_only[] = {"FLAG_128", nullptr};
    syslogged.clear();
    // The quote in the user name is escaped inside the bracketed field, where it would otherwise
    // end the value early, but stays as it is in the message.
    logging_event(37, "LIBVYK_LOGIN_ACCOUNT_LOCKED", user_tags,
                  "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user '%s' has been locked out from logins", "ro\"ot");
    // The bits field is printed with the message's own `%llx`, so all 64 bits appear as sixteen
    // hex digits.
    logging_event(39, "UI_PERMS_DEBUG", perm_tags, "UI_PERMS_DEBUG: %s: %s: %llx", "ddl_remote_perms",
                  "Remote permbits", 0x8000000000000001ull);
    logging_event(37, "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED", flag_only,
                  "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED: No user accounts were locked.");
    ASSERT_EQ(syslogged.size(), 3u);
    EXPECT_EQ(syslogged[0].first, 37);
    EXPECT_EQ(syslogged[0].second, "[LIBVYK_LOGIN_ACCOUNT_LOCKED flags=\"128\" username=\"ro\\\"ot\"] "
                                   "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user 'ro\"ot' has been locked out from logins");
    EXPECT_EQ(syslogged[1].first, 39);
    EXPECT_EQ(syslogged[1].second, "[UI_PERMS_DEBUG function-name=\"ddl_remote_perms\" permission-type=\"Remote permbits\" "
                                   "permission-bits=\"8000000000000001\"] "
                                   "UI_PERMS_DEBUG: ddl_remote_perms: Remote permbits: 8000000000000001");
    EXPECT_EQ(syslogged[2].second, "[LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED flags=\"128\"] "
                                   "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED: No user accounts were locked.");
}

TEST(EventLogger, RecordsMode)
{
    logging_set_mode(2);
    EXPECT_EQ(logging_get_mode(), 2);
}

class FileCopy : public SandboxTest {};

TEST_F(FileCopy, RewritesInPlaceUnderTheHoldersLock)
{
    const std::string dst = "/var/db/dst", src = "/var/db/src";
    // The old content is far longer than the 14 new bytes, so a copy that failed to shorten the
    // file would leave a tail of `x`.
    write_file(dst, std::string(100000, 'x'), 0644);
    write_file(src, "short content\n");
    struct stat before;
    ASSERT_EQ(stat(dst.c_str(), &before), 0);

    // The caller holds the destination's lock, as the store's rewrite does.
    int held = open(dst.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description. If `file_copy` locked the destination
    // through a descriptor of its own, it would wait here for the lock this same process holds.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(file_copy(dst.c_str(), src.c_str(), 0600), 0);

    struct stat after;
    ASSERT_EQ(stat(dst.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a new file was put in the destination's place";
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(dst), "short content\n");
    close(held);
}

TEST_F(FileCopy, LargeAndEmptySources)
{
    // The numbers and their newlines come to 288890 bytes, more than a single small buffer can
    // carry.
    std::string big;
    for (int i = 0; i < 50000; ++i)
        big += std::to_string(i) + "\n";
    write_file("/var/db/big", big);
    write_file("/var/db/empty", "");
    write_file("/var/db/dst", "old");
    EXPECT_EQ(file_copy("/var/db/dst", "/var/db/big", 0600), 0);
    EXPECT_EQ(read_file("/var/db/dst"), big);
    // The destination still holds the large text, so an empty source must truncate it to nothing.
    EXPECT_EQ(file_copy("/var/db/dst", "/var/db/empty", 0600), 0);
    EXPECT_EQ(read_file("/var/db/dst"), "");
}

TEST_F(FileCopy, MissingSourceFailsAndLeavesDestination)
{
    write_file("/var/db/dst", "keep\n");
    // The source has to be opened before the destination is truncated, or the old content would be
    // lost on this failure.
    EXPECT_NE(file_copy("/var/db/dst", "/var/db/none", 0600), 0);
    EXPECT_EQ(read_file("/var/db/dst"), "keep\n");
}
