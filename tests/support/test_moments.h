// test_moments.h - the fixed moments that the tests set the clock to.
#ifndef ORVEX_TEST_TEST_MOMENTS_H
#define ORVEX_TEST_TEST_MOMENTS_H

namespace orvex::test {

// Wednesday 2026-05-06 12:00:00 UTC.
constexpr long kWednesdayNoon = 1778068800;

} // namespace orvex::test

#endif
