/*
 * Checks the log-distance loss and the choice of the bin grid that covers an AP's range. The grid
 * tests start from flat_cut() and isotropic(), which give equal range in all directions, then
 * change single inputs. The range follows from power, gain, 1 m loss, slope and cutoff; the
 * resulting rectangle may be clipped to an allowed region and is reduced to the bin budget. Inputs
 * that give no finite range, no usable budget or too large a grid must end in an error.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "radio/heatmap_grid.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::error_of;

// A horizontal cut of 361 directions, 0 to 2 pi, all at `gain` dBi.
Value flat_cut(double gain) {
    // Column-major: the 361 angles come first, then the 361 gains. Both 0 and 2 pi are present, so
    // the cut closes on itself.
    std::vector<double> cm(361 * 2);
    for (std::size_t k = 0; k < 361; ++k) {
        cm[k] = static_cast<double>(k) * std::numbers::pi / 180;
        cm[k + 361] = gain;
    }
    return Value::matrix(361, 2, cm);
}

// The pattern is a view of the cut, so callers keep the cut in a named local for as long as they
// use the input.
HeatmapExtentInput isotropic(const Value& cut) {
    HeatmapExtentInput in;
    in.azimuth_pattern = cut.view<double>();
    in.tx_power_dbm = 20;
    in.slope = -3.3;
    in.gain_1m_db = -47;
    in.cutoff_dbm = -112;
    in.bin_ft = 4;
    in.bin_num_max = 50000;
    return in;
}

TEST(HeatmapFreespaceLoss, LogDistanceWithOneMetreFloor) {
    const Value plm = Value::row({-3.3, -47, 7});
    const auto loss = heatmap_get_freespace_loss(Value::row({32.8083989501312, 3.28083989501312, 1, 0}), plm);
    EXPECT_EQ(loss.rows(), 1u);
    // 10 m gives -3.3 * 10 - 47 = -80. Below 1 m the value stays at -47; without that floor,
    // distance 0 would reach log10(0) and give an infinite result.
    EXPECT_EQ(loss.to_doubles(), (std::vector<double>{-80, -47, -47, -47}));
    EXPECT_TRUE(heatmap_get_freespace_loss(Value::scalar(32.8083989501312), plm).is_scalar());
}

// The row form (bulk log10) against the per-bin one: random distances from
// inside the 1 m floor to far beyond any map, rows of every length, and the
// values that take the floor or the scalar path.
TEST(HeatmapFreespaceLoss, RowLogDistanceSameBitsAsPerBin) {
    // The fixed seed makes a failing row repeatable.
    std::mt19937_64 rng(37);
    std::uniform_real_distribution<double> log_ft(-3, 6);
    const double odd[] = {0.0, -0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 3.28083989501312, 4e-320};
    // Starts with the empty row and takes each length up to 8, then steps by about an eighth: 10,
    // 12, 14, 16, 19 and so on.
    for (std::size_t n = 0; n < 600; n += 1 + n / 8) {
        std::vector<double> d(n);
        for (double& v : d) v = rng() % 50 == 0 ? odd[rng() % 7] : std::pow(10.0, log_ft(rng));
        std::vector<double> row = d;
        // Converts in place, so d keeps the distances for the per-bin call. The results are
        // compared as bits because NaN is unequal to itself and 0.0 equals -0.0.
        log_distance_db(std::span<double>(row));
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(row[k]), std::bit_cast<std::uint64_t>(log_distance_db(d[k])))
                << d[k];
    }
}

TEST(HeatmapGrid, ShrinksAboutTheApToTheBudget) {
    const Value cut = flat_cut(0);
    const HeatmapGrid g = heatmap_grid_from_extent(isotropic(cut));
    // Free-space range 1235.2 ft: [-309 -309 309 309] in bins, 381924 > 50000.
    EXPECT_NEAR(g.rect_ft[2], 1235.2, 0.05);
    // The budget scales 309 by sqrt(50000 / 381924) to 111.8, cut to 111 bins on each side: 222 *
    // 222 = 49284 fits, while 224 * 224 = 50176 would not. rect_ft keeps the range from before
    // this reduction.
    EXPECT_EQ(g.nx, 222u);
    EXPECT_EQ(g.ny, 222u);
    EXPECT_EQ(g.start_ft[0], -444);
    EXPECT_EQ(g.start_ft[1], -444);
    EXPECT_FALSE(g.clipped);
}

TEST(HeatmapGrid, TinyExtentGivesOneBin) {
    const Value cut = flat_cut(-100);
    // The link budget is 20 - 100 - 47 + 112 = -15 dB, a range of about 1.15 ft. The single bin
    // must still hold the AP: x 4 to 8 contains 5.5 and y -4 to 0 contains -2.5.
    HeatmapExtentInput in = isotropic(cut);
    in.x = 5.5;
    in.y = -2.5;
    const HeatmapGrid g = heatmap_grid_from_extent(in);
    EXPECT_EQ(g.nx, 1u);
    EXPECT_EQ(g.ny, 1u);
    EXPECT_EQ(g.start_ft[0], 4);
    EXPECT_EQ(g.start_ft[1], -4);
}

TEST(HeatmapGrid, AllowedRegionClipsTheRectangle) {
    // A range of 500 ft (tx chosen for it) and an allowed region of x 0..100, y 0..50.
    const Value cut = flat_cut(0);
    HeatmapExtentInput in = isotropic(cut);
    // Solves tx - 47 - 33 * log10(d) = -112 for tx, with d in metres.
    in.tx_power_dbm = 33 * std::log10(500 * kMPerFt) - 112 + 47;  // a range of 500 ft
    // Even the unclipped square of 250 x 250 bins fits this budget, so the size below comes from
    // clipping alone.
    in.bin_num_max = 1e6;
    in.allowed_region = Value::matrix_rows(5, 2, {0, 0, 0, 50, 100, 50, 100, 0, 0, 0});
    const HeatmapGrid g = heatmap_grid_from_extent(in);
    EXPECT_TRUE(g.clipped);
    // The rectangle is xmin, ymin, xmax, ymax and reaches beyond the region by the region's own
    // size on each side: 100 ft in x, 50 ft in y. That gives 300 / 4 = 75 bins, and 150 / 4 = 37.5
    // becomes 38.
    EXPECT_EQ(std::vector<double>(g.rect_ft, g.rect_ft + 4), (std::vector<double>{-100, -50, 200, 100}));
    EXPECT_EQ(g.nx, 75u);
    EXPECT_EQ(g.ny, 38u);
}

TEST(HeatmapGrid, NarrowInputsAreIndexErrors) {
    const Value cut = flat_cut(0);
    HeatmapExtentInput in = isotropic(cut);
    in.allowed_region = Value::col({1, 2, 3});
    EXPECT_EQ(error_of([&] { heatmap_grid_from_extent(in); }),
              std::make_pair(std::string(runtime::ids::index),
                             std::string("Unexpected index: region_exclusion_outside_xy_ft has 1 columns; expected "
                                         "at least 2; observed double[3,1]")));
    // A cut with angles but no gain column.
    const Value one_column = Value::zeros(361, 1);
    in = isotropic(one_column);
    EXPECT_EQ(error_of([&] { heatmap_grid_from_extent(in); }).first, runtime::ids::index);
}

TEST(HeatmapGrid, UnboundedSizesFail) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Value cut = flat_cut(0);
    for (int which = 0; which < 4; ++which) {
        HeatmapExtentInput in = isotropic(cut);
        if (which == 0) in.tx_power_dbm = kNaN;
        if (which == 1) in.azimuth_rad = std::numeric_limits<double>::infinity();
        if (which == 2) in.cutoff_dbm = kNaN;
        // The power is finite, but the power of ten taken from it overflows to infinity.
        if (which == 3) in.tx_power_dbm = 1e300;  // a range beyond every double
        EXPECT_EQ(error_of([&] { heatmap_grid_from_extent(in); }).first, "plmodel_compute_heatmap_impl02:system")
            << which;
    }
    // NaN is neither above nor below zero, so a plain test for m <= 0 would let it through.
    for (double m : {0.0, -5.0, kNaN}) {
        HeatmapExtentInput in = isotropic(cut);
        in.bin_num_max = m;
        const auto [id, msg] = error_of([&] { heatmap_grid_from_extent(in); });
        EXPECT_EQ(id, "plmodel_compute_heatmap_impl03:system");
        EXPECT_EQ(msg.rfind("Unexpected heatmap_bin_num_max: expected a positive number; observed double[1,1]", 0), 0u);
    }
    // An unlimited budget over a huge range stops at the size limit, before any allocation.
    HeatmapExtentInput in = isotropic(cut);
    // Infinity counts as a positive budget. The range stays finite at about 1.9e7 ft, so with 1 ft
    // bins the grid would need some 1.4e15 of them and the size limit has to stop it.
    in.bin_num_max = std::numeric_limits<double>::infinity();
    in.bin_ft = 1;
    in.cutoff_dbm = -250;
    const auto [id, msg] = error_of([&] { heatmap_grid_from_extent(in); });
    EXPECT_EQ(id, "plmodel_compute_heatmap_impl04:system");
}

}  // namespace
}  // namespace halqon::radio
