// platform_hostile_test.cpp - the platform layer against hostile input: the
// event logger with control characters in a user name, and file_copy with
// a source or destination that is not the caller's own regular file.  This
// program defines syslog() itself to see what the logger hands on.
#include "in_child.h"
#include "platform/event_logging.h"
#include "platform/file_copy.h"
#include "real_root.h"
#include "store_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::string> syslogged;
}

extern "C" void syslog(int, const char *format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    syslogged.emplace_back(buf);
}

using namespace orvex::test;

namespace {

// A name typed at a login prompt that tries to start a log line of its
// own; bytes above 127 (UTF-8 here) are not control characters.
TEST(EventLoggerEscapes, ControlCharactersInMessageAndValues)
{
    const char *user_tags[] = {"FLAG_128", "username", nullptr};
    const char *name = "eve\nDec 24 00:00:00 host login: ROOT LOGIN\r\t\x1b[2J\x7f caf\xc3\xa9";
    syslogged.clear();
    logging_event(37, "LIBVYK_LOGIN_ACCOUNT_LOCKED", user_tags,
                  "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user '%s' has been locked out from logins", name);
    ASSERT_EQ(syslogged.size(), 1u);
    const std::string escaped = "eve#012Dec 24 00:00:00 host login: ROOT LOGIN#015#011#033[2J#177 caf\xc3\xa9";
    EXPECT_EQ(syslogged[0], "[LIBVYK_LOGIN_ACCOUNT_LOCKED flags=\"128\" username=\"" + escaped +
                                "\"] LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user '" + escaped +
                                "' has been locked out from logins");
}

class FileCopyHostile : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        if (std::string why = why_not_real_root("giving files to another user needs root"); !why.empty())
            GTEST_SKIP() << why;
    }
};

constexpr const char *kSrc = "/var/db/src";
constexpr const char *kDst = "/var/db/dst";
constexpr const char *kOtherFile = "/var/db/other";

std::string content_and_mode(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return "missing";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return read_file(path) + " " + mode;
}

TEST_F(FileCopyHostile, RefusesWhatIsNotTheCallersRegularFile)
{
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *expected;          // what file_copy answers: "0" or "refused"
        std::string other_after;       // the other file, content and mode
        std::string dst_after;
    };
    const Case cases[] = {
        {"regular files: copied", [] {}, "0", "other 0644", "new 0600"},
        {"destination missing: made with the mode", [] { ::unlink(kDst); }, "0", "other 0644", "new 0600"},
        {"destination a symbolic link", [] { ::unlink(kDst); ::symlink(kOtherFile, kDst); }, "refused",
         "other 0644", "not a regular file"},
        {"source a symbolic link", [] { ::unlink(kSrc); ::symlink(kOtherFile, kSrc); }, "refused", "other 0644",
         "old 0600"},
        // Written in place, as any destination: the other name is the same
        // file, which takes the copy's mode.  (Only whoever may write in
        // the store's folder can put a second name at the store's.)
        {"destination a hard link: copied into the file both names share",
         [] { ::unlink(kDst); ::link(kOtherFile, kDst); }, "0", "new 0600", "new 0600"},
        {"source a hard link", [] { ::link(kSrc, "/var/db/src-link"); }, "refused", "other 0644", "old 0600"},
        {"destination a FIFO", [] { ::unlink(kDst); ::mkfifo(kDst, 0600); }, "refused", "other 0644",
         "not a regular file"},
        {"source a FIFO", [] { ::unlink(kSrc); ::mkfifo(kSrc, 0600); }, "refused", "other 0644", "old 0600"},
        {"destination a directory", [] { ::unlink(kDst); ::mkdir(kDst, 0700); }, "refused", "other 0644",
         "not a regular file"},
        {"destination another user's", [] { ::chown(kDst, 2001, 3001); }, "refused", "other 0644", "old 0600"},
        {"source another user's", [] { ::chown(kSrc, 2001, 3001); }, "refused", "other 0644", "old 0600"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::rmdir(kDst);
        orvex::sandbox::clear_store();
        write_file(kSrc, "new", 0600);
        write_file(kDst, "old", 0600);
        write_file(kOtherFile, "other", 0644);
        c.plant();
        ChildOutcome out = in_child([] { return file_copy(kDst, kSrc, 0600) == 0 ? "0" : "refused"; }, 5);
        EXPECT_EQ(out.summary(), c.expected);
        EXPECT_EQ(content_and_mode(kOtherFile), c.other_after);
        EXPECT_EQ(content_and_mode(kDst), c.dst_after);
    }
    ::rmdir(kDst);
}

} // namespace
