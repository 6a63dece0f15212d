// test_main.cpp - runs a test program inside the sandbox.
//
// The sandbox is entered before Google Test starts (and before any thread
// exists).  Where it cannot be made, the tests that need it skip and say
// why; under CI that is a failure instead.
#include "sandbox.h"
#include "store_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace orvex::test {
std::string sandbox_problem;
}

int main(int argc, char **argv)
{
    std::string why = orvex::sandbox::enter();
    if (!why.empty()) {
        if (std::getenv("CI")) {
            std::fprintf(stderr, "cannot make the test sandbox: %s\n", why.c_str());
            return 1;
        }
        orvex::test::sandbox_problem = why;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
