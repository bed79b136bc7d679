/*
 * Pins down how griddata_nearest picks a value for each grid point from scattered samples: the
 * nearest sample wins, coincident samples count as their mean, and ties go to the earlier sample.
 * Samples with a non-finite coordinate are skipped, and NaN is the answer when none remain. The
 * layouts are small enough to work out by hand, apart from a crowded point and a thin strip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/nearest.hpp"

namespace halqon::runtime {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(GriddataNearest, EachCellTakesTheNearestSample) {
    const std::vector<double> x = {0, 10, 0, 10}, y = {0, 0, 10, 10}, z = {1, 2, 3, 4};
    const std::vector<double> gx = {1, 9, 30}, gy = {-5, 8};
    const auto out = griddata_nearest(x, y, z, gx, gy);
    ASSERT_EQ(out.size(), 6u);
    // rows follow gy, columns gx
    EXPECT_EQ(out[0], 1);  // (1, -5)
    EXPECT_EQ(out[1], 3);  // (1, 8)
    EXPECT_EQ(out[2], 2);  // (9, -5)
    EXPECT_EQ(out[3], 4);  // (9, 8)
    EXPECT_EQ(out[4], 2);  // (30, -5), outside the samples
    EXPECT_EQ(out[5], 4);
}

// Three samples share (0, 0) with values 1, 2 and 6, whose mean is 3.
TEST(GriddataNearest, DuplicatesAreMergedIntoTheirMean) {
    const std::vector<double> x = {0, 5, 0, 0}, y = {0, 5, 0, 0}, z = {1, 100, 2, 6};
    const std::vector<double> g = {0};
    EXPECT_EQ(griddata_nearest(x, y, z, g, g)[0], 3);
    // Many copies in one place, beside other samples.
    std::vector<double> cx(500, 1.0), cy(500, 1.0), cz(500, 2.0);
    // The 500 copies sum to 499 * 2 + 502 = 1500, a mean of 3; keeping one copy would give 502 or
    // 2.
    cz[0] = 502;
    cx.push_back(3);
    cy.push_back(3);
    cz.push_back(-1);
    const std::vector<double> q = {1.2};
    EXPECT_EQ(griddata_nearest(cx, cy, cz, q, q)[0], 3);
}

TEST(GriddataNearest, TiesGoToTheFirstSampleGiven) {
    const std::vector<double> x = {2, 0, 1, 1}, y = {1, 1, 0, 2}, z = {10, 20, 30, 40};
    const std::vector<double> g = {1};
    EXPECT_EQ(griddata_nearest(x, y, z, g, g)[0], 10);
    // Here the winner has the smaller x and the larger z, the reverse of the case above, so
    // sorting by coordinate or value could not pass both.
    const std::vector<double> x2 = {0, 2}, y2 = {1, 1}, z2 = {20, 10};
    EXPECT_EQ(griddata_nearest(x2, y2, z2, g, g)[0], 20);
}

TEST(GriddataNearest, NonFiniteSamplesAreLeftOut) {
    const std::vector<double> x = {kNan, 4, 0}, y = {0, 4, INFINITY}, z = {1, 2, 3};
    const std::vector<double> g = {0};
    // NaN in x drops the first sample and infinity in y the third, leaving (4, 4) with value 2.
    EXPECT_EQ(griddata_nearest(x, y, z, g, g)[0], 2);
    const std::vector<double> bad = {kNan};
    EXPECT_TRUE(std::isnan(griddata_nearest(bad, bad, std::vector<double>{1}, g, g)[0]));
    EXPECT_TRUE(std::isnan(griddata_nearest({}, {}, {}, g, g)[0]));
}

// Samples on one line, and a long thin strip, still find their neighbours.
TEST(GriddataNearest, DegenerateLayouts) {
    std::vector<double> x, y, z;
    for (int i = 0; i < 1000; ++i) {
        x.push_back(i * 0.001);
        y.push_back(i % 2 ? 1e-9 : 0);
        z.push_back(i);
    }
    const std::vector<double> gx = {0.5004, -3, 7}, gy = {0};
    const auto out = griddata_nearest(x, y, z, gx, gy);
    // 0.5004 lies 0.0004 from sample 500 and 0.0006 from sample 501.
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 999);
}

}  // namespace
}  // namespace halqon::runtime
