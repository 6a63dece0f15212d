// host_revision_test.cpp - the IPv4 host-address check and the revision
// read from the commit log's first line.
#include "orvex-ui-util.h"
#include "platform/paths.h"
#include "store_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Ipv4Host, Boundaries)
{
    struct Case {
        const char *addr;
        int valid;
    };
    const Case cases[] = {
        {"0.0.0.0", 0},         {"255.255.255.255", 0},  {"224.0.0.0", 0},     {"224.0.0.1", 0},
        {"230.1.2.3", 0},       {"239.255.255.255", 0},  {"240.0.0.0", 1},     {"255.255.255.254", 1},
        {"223.255.255.255", 1}, {"127.0.0.1", 1},        {"127.255.255.255", 1}, {"0.0.0.1", 1},
        {"0.255.0.0", 1},       {"10.1.2.3", 1},         {"192.168.1.1", 1},
        // The other forms that inet_aton accepts: fewer parts, hex, octal.
        {"0x7f000001", 1},      {"127.1", 1},            {"010.0.0.1", 1},     {"0xe0000001", 0},
        {"4294967295", 0},      {"0", 0},
        // Texts that inet_aton refuses.
        {"", 0},                {"256.1.1.1", 0},        {"1.2.3.4.5", 0},     {"1.2.3.x", 0},
        {"host.example", 0},    {"::1", 0},              {"1.2.3.4junk", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_ipv4_hostaddr(c.addr), c.valid) << c.addr;
    EXPECT_EQ(valid_ipv4_hostaddr(nullptr), 0);
}

class CommitRevision : public orvex::test::SandboxTest {
protected:
    struct Reading {
        int result;
        std::string revision;
    };
    // Writes the log first and then reads the revision from it; read_existing leaves the log as it
    // finds it, so a test can also run without one.
    Reading read(const std::string &log)
    {
        orvex::test::write_file(path_vorlane_log_commits(), log, 0644);
        return read_existing();
    }
    Reading read_existing()
    {
        // One byte more than the 128 the call may fill. The '#' in that last byte shows an
        // overrun, and the leading NUL makes a buffer the call never touched read as an empty
        // revision.
        char buf[128 + 1];
        std::memset(buf, '#', sizeof buf);
        buf[0] = '\0';
        int rc = vyk_get_commit_revision(buf);
        EXPECT_EQ(buf[128], '#') << "written past the 128-byte buffer";
        // The length is bounded by 128, so an unterminated result is still read within the buffer
        // and never takes in the guard byte.
        return {rc, std::string(buf, strnlen(buf, 128))};
    }
};

TEST_F(CommitRevision, FirstLine)
{
    // Lengths around the longest value that comes back whole: 126 characters survive, while 127
    // and 200 are both cut to the first 126.
    std::string r126(126, '7'), r127(127, '7'), r200(200, '7');
    struct Case {
        std::string log;
        int result;
        std::string revision;
    };
    // The result and the text are separate answers: 0 means the line begins with the two expected
    // words, even if the value after them is empty. Single blanks divide the line, so in "##
    // revision  4711" the value is the empty piece between the two blanks and 4711 is not reached.
    const Case cases[] = {
        {"## revision 4711\n", 0, "4711"},
        {"## revision 4711\n## revision 1\nother\n", 0, "4711"},
        {"## revision 4711 by admin\n", 0, "4711"},        // a blank ends the value
        {"## revision 4711", 0, "4711"},                   // the log ends without a newline
        {"## revision\n", 1, ""},                          // "revision\n" is not "revision"
        {"## revision", 0, ""},                            // no blank after it: no value
        {"## revision \n", 0, ""},                         // the value is the newline
        {"## revision  4711\n", 0, ""},                    // two blanks: an empty value
        {"##  revision 4711\n", 1, ""},
        {"##\trevision 4711\n", 1, ""},
        {"## revision\t4711\n", 1, ""},
        {"# revision 4711\n", 1, ""},
        {"## Revision 4711\n", 1, ""},
        {" ## revision 4711\n", 1, ""},
        {"", 1, ""},
        {"\n## revision 4711\n", 1, ""},
        {"## revision " + r126 + "\n", 0, r126},
        {"## revision " + r127 + "\n", 0, r126},
        {"## revision " + r200 + "\n", 0, r126},
        {"## revision " + r200 + " tail\n", 0, r126},
        {"## revision " + std::string(1100, '7') + "\n", 0, r126},
    };
    for (const Case &c : cases) {
        Reading r = read(c.log);
        EXPECT_EQ(r.result, c.result) << c.log;
        EXPECT_EQ(r.revision, c.revision) << c.log;
    }
}

TEST_F(CommitRevision, MissingLogOrBuffer)
{
    // The store is emptied and read_existing is called directly, since read would create the log
    // again.
    orvex::sandbox::clear_store();
    Reading r = read_existing();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.revision, "");
    EXPECT_EQ(vyk_get_commit_revision(nullptr), 1);
}

} // namespace
