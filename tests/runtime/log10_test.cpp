#include "runtime/log10.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace halqon::runtime {
namespace {

bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Every value std::log10 is asked for in a heat map's path gain (distances
// of 1 m to beyond 10 km) and far beyond, densely, plus the values outside
// the split's domain.
TEST(Log10AsLibm, SameBitsAsStdLog10) {
    std::size_t n = 0;
    // Each binade from 2^-30 to 2^40 at 2^16 evenly spread mantissas, and the
    // last ones below each power of two.
    for (int e = -30; e <= 40; ++e) {
        for (std::uint64_t m = 0; m < (1u << 16); ++m) {
            const std::uint64_t bits = (static_cast<std::uint64_t>(1023 + e) << 52) | (m << 36) | (m * 2654435761u & 0xfffffffffULL);
            const double x = std::bit_cast<double>(bits);
            ASSERT_TRUE(same(log10_as_libm(x), std::log10(x))) << x;
            const double below = std::nextafter(std::ldexp(1.0, e), 0.0);
            ASSERT_TRUE(same(log10_as_libm(below), std::log10(below))) << below;
            n += 2;
        }
    }
    // Random doubles over the whole positive normal range.
    std::mt19937_64 rng(5);
    for (int k = 0; k < 1000000; ++k) {
        const std::uint64_t bits = (rng() >> 1) % 0x7fe0000000000000ULL + 0x0010000000000000ULL;
        const double x = std::bit_cast<double>(bits);
        ASSERT_TRUE(same(log10_as_libm(x), std::log10(x))) << x;
        ++n;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, -1.0, -inf, inf, std::numeric_limits<double>::quiet_NaN(), 4.9e-324, 2.2e-308,
                     2.2250738585072014e-308, 1.7976931348623157e308, 1.0, 10.0, 0.1, 1e300, 1e-300}) {
        EXPECT_TRUE(same(log10_as_libm(x), std::log10(x))) << x;
    }
    EXPECT_GT(n, 10000000u);
}

}  // namespace
}  // namespace halqon::runtime
