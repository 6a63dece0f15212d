// platform_hostile_test.cpp - the platform layer against hostile input: the
// event logger with control characters in a user name, and file_copy with
// a source or destination that is not the caller's own regular file.  This
// program defines syslog() itself to see what the logger hands on.
#include "in_child.h"
#include "log_text.h"
#include "platform/event_logging.h"
#include "platform/file_copy.h"
#include "platform/trace.h"
#include "real_root.h"
#include "store_fixture.h"
#include "store_lines.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

// What every log line does with text a user typed: each case as
// orvex::printable() writes it.
struct Escape {
    const char *what, *text, *shown;
};
const Escape kEscapes[] = {
    {"a new log line", "eve\nDec 24 host login: ROOT", "eve\\x0aDec 24 host login: ROOT"},
    {"C0 controls and DEL", "a\r\t\x1b[2J\x7f", "a\\x0d\\x09\\x1b[2J\\x7f"},
    {"a C1 control as a raw byte", "csi\x9b" "2J", "csi\\x9b2J"},
    {"a C1 control in UTF-8 (U+009B)", "csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},
    {"U+0085 (next line)", "nel\xc2\x85x", "nel\\xc2\\x85x"},
    {"right-to-left override (U+202E)", "rlo\xe2\x80\xaegnp.exe", "rlo\\xe2\\x80\\xaegnp.exe"},
    {"isolates (U+2066, U+2069)", "i\xe2\x81\xa6x\xe2\x81\xa9", "i\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
    {"marks (U+200F, U+061C)", "m\xe2\x80\x8f\xd8\x9c", "m\\xe2\\x80\\x8f\\xd8\\x9c"},
    {"the line separator (U+2028)", "ls\xe2\x80\xa8x", "ls\\xe2\\x80\\xa8x"},
    {"the paragraph separator (U+2029)", "ps\xe2\x80\xa9x", "ps\\xe2\\x80\\xa9x"},
    {"a zero-width space (U+200B)", "zw\xe2\x80\x8bx", "zw\\xe2\\x80\\x8bx"},
    {"a byte order mark (U+FEFF)", "bom\xef\xbb\xbfx", "bom\\xef\\xbb\\xbfx"},
    {"the Arabic letter mark (U+061C)", "alm\xd8\x9cx", "alm\\xd8\\x9cx"},
    {"the Mongolian vowel separator (U+180E)", "mvs\xe1\xa0\x8ex", "mvs\\xe1\\xa0\\x8ex"},
    {"a tag character (U+E0041)", "tag\xf3\xa0\x81\x81x", "tag\\xf3\\xa0\\x81\\x81x"},
    {"a sequence cut short", "cut\xe2\x80", "cut\\xe2\\x80"},
    {"an overlong '/'", "over\xc0\xaf", "over\\xc0\\xaf"},
    {"the backslash, so the escape cannot be forged", "a\\x0a", "a\\\\x0a"},
    {"ordinary UTF-8 is kept", "caf\xc3\xa9 \xe2\x82\xac \xc3\x80", "caf\xc3\xa9 \xe2\x82\xac \xc3\x80"},
};

// The event logger escapes the message and every value (and, for the
// structured data, RFC 5424's '"', '\' and ']' on top).
TEST(LogLinesEscape, EventLoggerMessageAndValues)
{
    const char *user_tags[] = {"FLAG_128", "username", nullptr};
    for (const Escape &e : kEscapes) {
        SCOPED_TRACE(e.what);
        syslogged.clear();
        logging_event(37, "LIBVYK_LOGIN_ACCOUNT_LOCKED", user_tags,
                      "LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user '%s' has been locked out from logins", e.text);
        ASSERT_EQ(syslogged.size(), 1u);
        std::string in_value;
        for (char c : std::string(e.shown)) {
            if (c == '"' || c == '\\' || c == ']')
                in_value += '\\';
            in_value += c;
        }
        EXPECT_EQ(syslogged[0], "[LIBVYK_LOGIN_ACCOUNT_LOCKED flags=\"128\" username=\"" + in_value +
                                    "\"] LIBVYK_LOGIN_ACCOUNT_LOCKED: Account for user '" + e.shown +
                                    "' has been locked out from logins");
    }
}

// The library's own error messages name the user too.
class LibraryLogEscapes : public SandboxTest {};

TEST_F(LibraryLogEscapes, ErrorMessagesNamingAUser)
{
    for (const Escape &e : kEscapes) {
        SCOPED_TRACE(e.what);
        // A count that is no number: the update refuses and names the user.
        write_file(kAttempts, key(e.text) + "|many\n");
        syslogged.clear();
        EXPECT_EQ(login_lock_attempts_update(e.text), -1);
        ASSERT_EQ(syslogged.size(), 1u);
        EXPECT_EQ(syslogged[0],
                  std::string("failed to update number of consecutive login attempts for user: ") + e.shown);
    }
}

// Trace lines go to the trace destination, escaped as log lines are.
// Every value a log line names has a bound: a long one is cut at the start
// of a character (never inside its UTF-8), escaped, and says how long it
// was; one that must stay a word has its blanks escaped too.
TEST(LogLinesEscape, ALongValueIsCutAtACharacterAndSaysItsLength)
{
    struct Case {
        std::string text;
        size_t max;
        bool one_word;
        std::string shown;
    } cases[] = {
        {"short", 8, false, "short"},
        {std::string(10, 'a'), 8, false, "aaaaaaaa...(10 bytes)"},
        {"abcdefg\xc3\xa9xyz", 8, false, "abcdefg...(12 bytes)"},       // U+00E9 would straddle the bound
        {"a\nb" + std::string(20, 'c'), 4, false, "a\\x0abc...(23 bytes)"}, // escaped after the cut
        {"1501(bob) sudo-parent=confirmed", 64, true, "1501(bob)\\x20sudo-parent=confirmed"},
        {"a\xc2\xa0" "b", 64, true, "a\\xc2\\xa0b"},                    // U+00A0, a blank too
        {std::string(70, 'x'), 64, true, std::string(64, 'x') + "...(70_bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(orvex::printable_bounded(c.text, c.max, c.one_word), c.shown);
    }
    EXPECT_EQ(orvex::printable_bounded(std::string(300, 'z')).size(), orvex::kLogValueMax + std::string("...(300 bytes)").size());
}

TEST(LogLinesEscape, TraceLines)
{
    for (const Escape &e : kEscapes) {
        SCOPED_TRACE(e.what);
        char *text = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        FILE *previous = ox_trace_set_stream(stream);
        ox_traceout("auth", "user %s\n", e.text);
        ox_trace_set_stream(previous);
        std::fclose(stream);
        EXPECT_EQ(std::string(text, size), std::string("auth: user ") + e.shown + "\n");
        std::free(text);
    }
}

class FileCopyHostile : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ORVEX_SKIP_UNLESS_REAL_ROOT("giving files to another user needs root");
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
