#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/ispolycw.hpp"

namespace halqon::geometry {
namespace {

bool cw(const std::vector<double>& x, const std::vector<double>& y) {
    return ispolycw(std::span<const double>(x), std::span<const double>(y));
}

// Four vertices take a way of their own; the same quadrilateral with a vertex
// doubled takes the general one, which drops the double first. Both must agree:
// on plain quadrilaterals, ones whose extreme vertex ties in x, whose turn there
// is straight (the area decides), that meet a vertex twice, or hold a NaN.
TEST(Ispolycw, FourVerticesAsTheGeneralWay) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 3);
    int cw_count = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<double> x(4), y(4);
        for (int i = 0; i < 4; ++i) {
            x[i] = coord(rng);
            y[i] = coord(rng);
        }
        if (trial % 101 == 0) y[trial % 4] = NAN;
        if (trial % 103 == 0) x[(trial + 1) % 4] = NAN;
        const bool closed = trial % 2 == 0;
        std::vector<double> qx(x), qy(y);
        if (closed) {
            qx.push_back(x[0]);
            qy.push_back(y[0]);
        }
        const std::size_t d = static_cast<std::size_t>(trial) % 4;
        std::vector<double> gx(x), gy(y);
        gx.insert(gx.begin() + static_cast<std::ptrdiff_t>(d), x[d]);
        gy.insert(gy.begin() + static_cast<std::ptrdiff_t>(d), y[d]);
        const bool want = cw(gx, gy);
        EXPECT_EQ(cw(qx, qy), want) << "trial " << trial;
        cw_count += want ? 1 : 0;
    }
    // Both turns were met.
    EXPECT_GT(cw_count, 1000);
    EXPECT_LT(cw_count, 4000);
}

}  // namespace
}  // namespace halqon::geometry
