// store_fixture.h - a test that works on the sandbox's /var/db and /etc.
#ifndef ORVEX_TEST_STORE_FIXTURE_H
#define ORVEX_TEST_STORE_FIXTURE_H

#include "recorder.h"
#include "sandbox.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace orvex::test {

extern std::string sandbox_problem;

inline constexpr const char *kLocks = "/var/db/login-locks";
inline constexpr const char *kAttempts = "/var/db/login-attempts";

// Each test starts with an empty /var/db, no records and the real clock.
class SandboxTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!sandbox::active())
            GTEST_SKIP() << "no private mount namespace: " << sandbox_problem;
        sandbox::clear_store();
        clear_records();
        set_time(std::nullopt);
    }
    void TearDown() override { set_time(std::nullopt); }
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &content, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace orvex::test

#endif
