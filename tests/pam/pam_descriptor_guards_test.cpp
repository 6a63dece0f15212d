// pam_descriptor_guards_test.cpp - the PAM module and the shared library in
// one process, called at once under a small limit of open files.  The
// process holds two copies of the store (the module's own and the
// library's), and each store call raises the soft limit as far as it needs
// and puts the caller's back: the two copies must keep one count, or one
// puts back the caller's limit while the other's call still needs the room
// (EMFILE), and the other then leaves the raised limit behind.
#include "orvex-ui-util.h"
#include "pam_stack.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <thread>

namespace {

// The lines that say a store call could not have its descriptors, from
// either copy (both log through syslog(), which this program defines).
std::atomic<int> short_lines{0};

int no_conversation(int, const struct pam_message **, struct pam_response **, void *) { return PAM_CONV_ERR; }

} // namespace

extern "C" void vsyslog(int, const char *format, va_list ap)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, ap);
    if (std::strstr(line, "more descriptors beside"))
        ++short_lines;
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

namespace orvex::test::pam {
namespace {

using DescriptorGuards = PamTest;

// One thread logs alice in through the module (preauth counts the attempt,
// authsucc forgets it: two store calls, each a rewrite), one counts and
// forgets bob's attempts through the library's exported functions, at each
// soft limit from 8 to 16.  Every call has its descriptors, and the limit
// is the caller's again afterwards.
TEST_F(DescriptorGuards, TheModuleAndTheLibraryKeepOneCountOfTheLimit)
{
    service("guards", "auth required MODULE preauth deny=1000000\n"
                      "auth required pam_permit.so\n"
                      "auth required MODULE authsucc\n");
    const struct pam_conv conv{no_conversation, nullptr};
    pam_handle_t *pamh = nullptr;
    ASSERT_EQ(pam_start("guards", "alice", &conv, &pamh), PAM_SUCCESS);
    // The module is loaded with the handle's first call.
    ASSERT_EQ(pam_authenticate(pamh, PAM_SILENT), PAM_SUCCESS);

    struct rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    constexpr int kRounds = 300;
    for (rlim_t soft = 8; soft <= 16; ++soft) {
        SCOPED_TRACE("soft limit " + std::to_string(soft));
        const struct rlimit limit{soft, before.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        short_lines = 0;
        std::atomic<int> module_failures{0}, library_failures{0};
        std::atomic<bool> go{false};
        std::thread module([&] {
            while (!go) {
            }
            for (int i = 0; i < kRounds; ++i)
                if (pam_authenticate(pamh, PAM_SILENT) != PAM_SUCCESS)
                    ++module_failures;
        });
        std::thread library([&] {
            while (!go) {
            }
            for (int i = 0; i < kRounds; ++i) {
                if (login_lock_attempts_update("bob") < 1)
                    ++library_failures;
                if (login_lock_attempts_clear("bob") != 0)
                    ++library_failures;
            }
        });
        go = true;
        module.join();
        library.join();
        struct rlimit after{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
        EXPECT_EQ(after.rlim_cur, soft);
        EXPECT_EQ(after.rlim_max, before.rlim_max);
        EXPECT_EQ(module_failures, 0);
        EXPECT_EQ(library_failures, 0);
        EXPECT_EQ(short_lines, 0);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    }
    pam_end(pamh, PAM_SUCCESS);
}

} // namespace
} // namespace orvex::test::pam
