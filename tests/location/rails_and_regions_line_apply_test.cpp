#include "location/rails_and_regions_line_apply.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "location_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

// err_ft for a grid with the estimate at the centre of bin (ci, cj), 1-based, on 1-ft bins from 0.
double err_at(const std::vector<double>& p, std::size_t nx, std::size_t ny, double ci, double cj, double b = 1) {
    return location_probability_compute_err({b * (ci - 0.5), b * (cj - 0.5)}, {0, 0}, b, p, nx, ny);
}

TEST(LocationProbabilityComputeErr, SmallestSquareHoldingMoreThan95Percent) {
    std::vector<double> one_bin(25, 0.0);
    one_bin[12] = 1;
    EXPECT_EQ(err_at(one_bin, 5, 5, 3, 3, 4), 8);          // all mass in the estimate's bin: 2 bins
    EXPECT_EQ(err_at({1.0}, 1, 1, 1, 1, 2), 4);              // one-bin grid, no search
    EXPECT_EQ(err_at(std::vector<double>(25, 0.04), 5, 5, 3, 3), 3);  // 9/25 at 1, 25/25 at 2
    // An estimate snapped far outside: no tested square holds enough.
    EXPECT_EQ(err_at(std::vector<double>(15, 1.0 / 15), 5, 3, 40, 40), 6);
    // A NaN estimate clips every square to the whole grid.
    EXPECT_EQ(location_probability_compute_err({kNan, kNan}, {0, 0}, 1, std::vector<double>(25, 0.04), 5, 5), 2);
}

// A 3x3 grid whose bin (2, 2) (1-based) is excluded.
std::vector<std::uint8_t> centre_excluded() {
    std::vector<std::uint8_t> m(9, 0);
    m[4] = 1;
    return m;
}

TEST(RailsAndRegionsLineApply, MovesOnlyEstimatesInExcludedBins) {
    // Snap points on the grid's own bin and start index: two as near as each other, and one
    // next to an estimate in a bin that is not excluded.
    const Value rails = snap_points(1, Value::matrix_rows(3, 4, {1, 2, 1.5, 2.5, 1, 2, 2.5, 1.5, 2, 1, 3.2, 3}),
                                    Value::row({1, 1}));
    const auto excl = centre_excluded();
    const auto apply = [&](std::array<double, 2> xy) {
        return rails_and_regions_line_apply(rails, xy, excl, 3, 3, {1, 1}, 1);
    };
    // In the excluded bin (2, 2): the first of the two nearest points.
    EXPECT_EQ(apply({1, 1}), (std::array<double, 2>{0.5, 1.5}));
    EXPECT_EQ(apply({1.2, 1}), (std::array<double, 2>{1.5, 0.5}));
    // Not excluded: unchanged, even next to a snap point.
    EXPECT_EQ(apply({2.1, 2}), (std::array<double, 2>{2.1, 2}));
    // Halfway between bin centres 1 and 2 tests bin 2.
    EXPECT_EQ(apply({0.5, 1}), (std::array<double, 2>{0.5, 1.5}));
    EXPECT_EQ(apply({0.49, 1}), (std::array<double, 2>{0.49, 1}));
}

TEST(RailsAndRegionsLineApply, PlacesSnapPointsOnTheGrid) {
    const auto excl = centre_excluded();
    // A point sampled at p ft lies at p / b + 1.5 - start_idx on the grid, whatever the start indices.
    const Value same = snap_points(1, Value::matrix_rows(1, 4, {1, 1, 10 - 0.5, 20 - 0.5}), Value::row({2, 2}));
    const auto a = rails_and_regions_line_apply(same, {1, 1}, excl, 3, 3, {9, 17}, 1);
    EXPECT_EQ(a, (std::array<double, 2>{10 + 1.5 - 9 - 1, 20 + 1.5 - 17 - 1}));
    // On a coarser snap bin (2 ft), the index is scaled onto the 1-ft grid: the point at 10, 20 ft.
    const Value coarse = snap_points(2, Value::matrix_rows(1, 4, {1, 1, 5, 10}));
    const auto c = rails_and_regions_line_apply(coarse, {1, 1}, excl, 3, 3, {9, 17}, 1);
    EXPECT_EQ(c, (std::array<double, 2>{(5 + 1.5 - 1.5) * 2 + 1.5 - 9 - 1, (10 + 1.5 - 1.5) * 2 + 1.5 - 17 - 1}));
}

TEST(RailsAndRegionsLineApply, FailsWithoutAPointOrAnEstimate) {
    const auto excl = centre_excluded();
    EXPECT_EQ(failure_of([&] { rails_and_regions_line_apply(snap_points(1), {1, 1}, excl, 3, 3, {1, 1}, 1); }),
              (Failure{ids::empty_snap_list,
                       "Unexpected rails_and_regions_line_info.lineidx_count_xyidx: expected a snap point for an "
                       "estimate in an excluded bin; observed double[0,4]"}));
    for (const std::array<double, 2> xy : {std::array<double, 2>{kNan, 1}, std::array<double, 2>{1, 7}}) {
        EXPECT_EQ(failure_of([&] { rails_and_regions_line_apply(snap_points(1), xy, excl, 3, 3, {1, 1}, 1); })
                      .identifier,
                  runtime::ids::index);
    }
}

}  // namespace
}  // namespace halqon::location
