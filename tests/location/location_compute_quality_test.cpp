/*
 * Checks location error statistics against results worked out by hand. A table drives most of it:
 * each case gives estimated and true points in feet, and the test compares the share of points
 * within five radii, the bounds of that share, the summed error and the error list in metres.
 * Further tests pin the exact foot-to-metre factor, NaN input, the confidence bounds by themselves
 * and the refusal of mismatched lists.
 */
#include "location/location_compute_quality.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "location_test_support.hpp"
#include "runtime/value.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using testing::kInf;
using testing::kNan;

struct QualityCase {
    std::string name;
    // An estimate of {inf, inf} stands for a wrong floor: it counts as a miss in the percentages
    // but adds nothing to metric or loc_err_m.
    std::vector<std::array<double, 2>> estimates, truths;  // feet
    std::vector<std::array<double, 3>> stats;              // [percent lower upper] for 15, 10, 7, 5, 3 m
    double metric;
    std::vector<double> loc_err_m;
};

// Matrices are column-major, so all x values come first and then all y values: {{3, 4}, {5, 6}} is
// stored as 3, 5, 4, 6.
Value list(const std::vector<std::array<double, 2>>& xy) {
    std::vector<double> v(xy.size() * 2);
    for (std::size_t r = 0; r < xy.size(); ++r) {
        v[r] = xy[r][0];
        v[r + xy.size()] = xy[r][1];
    }
    return Value::matrix(xy.size(), 2, v);
}

std::vector<std::array<double, 3>> same(std::array<double, 3> row) { return {row, row, row, row, row}; }

std::vector<std::array<double, 2>> repeat(std::array<double, 2> xy, std::size_t n) {
    return std::vector<std::array<double, 2>>(n, xy);
}

TEST(LocationComputeQuality, TableOfCases) {
    const double m = 1 / 0.30479999999999996;  // feet per metre, as the errors are scaled
    std::vector<std::array<double, 2>> ten_estimates = repeat({2 * m, 0}, 8);
    ten_estimates.push_back({20 * m, 0});
    ten_estimates.push_back({0, 20 * m});
    // In "five points" the errors are 5, 20, 50 and 10 ft, or 1.524, 6.096, 15.24 and 3.048 m,
    // which sum to 25.908. Three of five lie within 15 m (60%), two within 5 m (40%) and one
    // within 3 m (20%); the infinite estimate keeps the divisor at 5.
    const std::vector<QualityCase> cases = {
        {"two empty lists", {}, {}, same({0, 0, 100}), kInf, {}},
        {"one exact location", {{3, 4}}, {{3, 4}}, same({100, 20.65, 100}), 0, {0}},
        {"one on a wrong floor", {{kInf, kInf}}, {{3, 4}}, same({0, 0, 79.35}), 0, {}},
        {"five on wrong floors", repeat({kInf, kInf}, 5), repeat({1, 2}, 5), same({0, 0, 43.45}), 0, {}},
        {"five points",
         {{5, 0}, {0, 20}, {30, 40}, {6, 8}, {kInf, kInf}},
         repeat({0, 0}, 5),
         {{60, 23.07, 88.24}, {60, 23.07, 88.24}, {60, 23.07, 88.24}, {40, 11.76, 76.93}, {20, 3.62, 62.45}},
         25.908,
         {1.524, 6.096, 15.24, 3.048}},
        // 10 ft is 3.048 m: outside 3 m, inside 5 m.
        {"ten feet", {{10, 0}}, {{0, 0}}, {{100, 20.65, 100}, {100, 20.65, 100}, {100, 20.65, 100},
                                           {100, 20.65, 100}, {0, 0, 79.35}}, 3.048, {3.048}},
        {"eight of 2 m, two of 20 m", ten_estimates, repeat({0, 0}, 10),
         {{80, 49.02, 94.33}, {80, 49.02, 94.33}, {80, 49.02, 94.33}, {80, 49.02, 94.33}, {80, 49.02, 94.33}},
         16 + 40, {2, 2, 2, 2, 2, 2, 2, 2, 20, 20}},
    };
    const double radii[5] = {15, 10, 7, 5, 3};
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list still needs two columns, so it goes in as 0x2.
        const Value est = c.estimates.empty() ? Value::zeros(0, 2) : list(c.estimates);
        const Value truth = c.truths.empty() ? Value::zeros(0, 2) : list(c.truths);
        const LocationQualityResult r = location_compute_quality(est, truth);
        ASSERT_EQ(r.stats.rows(), 5u);
        ASSERT_EQ(r.stats.cols(), 4u);
        const auto s = r.stats.view<double>();
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(s(k, 0), radii[k]) << k;
            // Exact comparison works because the expected percentages have two decimals: one hit
            // of one has the lower bound 1 / (1 + 1.96^2) = 0.2065, given as 20.65.
            for (std::size_t col = 1; col < 4; ++col) EXPECT_EQ(s(k, col), c.stats[k][col - 1]) << k << "," << col;
        }
        ASSERT_TRUE(r.location_metric.is_scalar());
        // The difference of two infinities is NaN, so the infinite metric of the empty case is
        // compared for equality, not by distance.
        if (std::isinf(c.metric)) {
            EXPECT_EQ(r.location_metric.scalar_value(), c.metric);
        } else {
            EXPECT_NEAR(r.location_metric.scalar_value(), c.metric, 1e-12);
        }
        const std::vector<double> err = r.loc_err_m.to_doubles();
        ASSERT_EQ(err.size(), c.loc_err_m.size());
        if (!err.empty()) {
            EXPECT_EQ(r.loc_err_m.cols(), 1u);
        }
        for (std::size_t k = 0; k < err.size(); ++k) EXPECT_NEAR(err[k], c.loc_err_m[k], 1e-12) << k;
    }
}

TEST(LocationComputeQuality, ExactValuesAndNan) {
    // The metre is 0.30479999999999996 ft, not 0.3048: 10 ft is exactly that times 10.
    const LocationQualityResult r = location_compute_quality(Value::row({10, 0}), Value::row({0, 0}));
    EXPECT_EQ(r.location_metric.scalar_value(), 10 * 0.30479999999999996);
    // A NaN coordinate stays in the list and the sum; it is never within a radius.
    const LocationQualityResult n =
        location_compute_quality(Value::matrix_rows(2, 2, {kNan, 0, 1, 0}), Value::zeros(2, 2));
    EXPECT_TRUE(std::isnan(n.location_metric.scalar_value()));
    ASSERT_EQ(n.loc_err_m.numel(), 2u);
    EXPECT_TRUE(std::isnan(n.loc_err_m.number_at(0)));
    // The second point is 1 ft off and the NaN one is a miss, so one of two lies within 15 m.
    EXPECT_EQ(n.stats.view<double>()(0, 1), 50);
    EXPECT_TRUE(r.loc_err_m.rows() == 1 && r.stats.rows() == 5);
}

TEST(LocationComputeQuality, WilsonBoundsAndTail) {
    // A 95% two-sided interval leaves 0.025 in each tail.
    EXPECT_NEAR(gaussian_tail_inv(0.025), 1.959963984540054, 1e-14);
    // With no samples the bounds are the whole range 0 to 1, whatever the rate.
    const RateConfidenceBounds none = rate_confidence_bound(Value::col({0.3, 1}), 0, 0.95);
    EXPECT_EQ(none.rate_bound_lower.to_doubles(), (std::vector<double>{0, 0}));
    EXPECT_EQ(none.rate_bound_upper.to_doubles(), (std::vector<double>{1, 1}));
    const RateConfidenceBounds b = rate_confidence_bound(Value::col({0.5}), 100, 0.95);
    EXPECT_NEAR(b.rate_bound_lower.scalar_value(), 0.4038315303659957, 1e-12);
    EXPECT_NEAR(b.rate_bound_upper.scalar_value(), 0.5961684696340043, 1e-12);
}

TEST(LocationComputeQuality, ListsOfDifferentSizesFail) {
    EXPECT_EQ(testing::failure_of([] { location_compute_quality(Value::zeros(2, 2), Value::zeros(3, 2)); }).identifier,
              runtime::ids::dims);
    // Equal sizes are not enough: three columns are refused too.
    EXPECT_EQ(testing::failure_of([] { location_compute_quality(Value::zeros(2, 3), Value::zeros(2, 3)); }).identifier,
              runtime::ids::dims);
}

}  // namespace
}  // namespace halqon::location
