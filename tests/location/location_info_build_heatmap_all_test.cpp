#include "location/location_info_build_heatmap_all.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "location_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

// A map whose bin (i, j) (1-based) holds -(10 i + j), so each value names its bin.
Value named_map(std::size_t rows, std::size_t cols) {
    Value h = Value::zeros(rows, cols);
    auto v = h.mutable_view<double>();
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) v(i, j) = -(10.0 * static_cast<double>(i + 1) + static_cast<double>(j + 1));
    return h;
}

LocationAp ap_of(Value heatmap, std::array<double, 2> start_ft, double bin_ft, double shift_db = 0) {
    LocationAp ap;
    ap.heatmap = std::move(heatmap);
    ap.start_ft = start_ft;
    ap.bin_ft = bin_ft;
    ap.shift_db = shift_db;
    return ap;
}

NormalisedLocationInfo info_of(std::vector<LocationAp> aps, double bin_ft) {
    NormalisedLocationInfo n;
    n.aps = std::move(aps);
    n.bin_ft = bin_ft;
    return n;
}

TEST(LocationInfoBuildHeatmapAll, CoarseMapCutInsideItsBins) {
    // A 4-ft map on the 1-ft grid, the rectangle's corner inside map bins.
    const auto r = location_info_build_heatmap_all(info_of({ap_of(named_map(5, 5), {0, 0}, 4)}, 1),
                                                   1, Value::row({5, 6, 13, 14}));
    ASSERT_EQ(r.heatmap_all.dims(), runtime::Dims(8, 8));
    const auto v = r.heatmap_all.view<double>();
    for (std::size_t j = 0; j < 8; ++j)
        for (std::size_t i = 0; i < 8; ++i) {
            const double map_row = std::floor((5.0 + static_cast<double>(i)) / 4) + 1;
            const double map_col = std::floor((6.0 + static_cast<double>(j)) / 4) + 1;
            EXPECT_EQ(v(i, j), -(10 * map_row + map_col)) << i << "," << j;
        }
    EXPECT_EQ(v(0, 0), -22);  // grid row 1 (x 5..6 ft) takes map row 2 (x 4..8 ft)
    EXPECT_EQ(r.start_idx.to_doubles(), (std::vector<double>{6, 7}));
    EXPECT_EQ(r.start_ft.to_doubles(), (std::vector<double>{5, 6}));
    EXPECT_EQ(r.bin_ft.scalar_value(), 1);
}

TEST(LocationInfoBuildHeatmapAll, EqualLargerAndTwiceCoarserMapsInOneStack) {
    const Value whole = named_map(4, 3);
    const auto r = location_info_build_heatmap_all(
        info_of({ap_of(whole, {8, 4}, 2), ap_of(named_map(9, 9), {0, 0}, 2, 1.5), ap_of(named_map(3, 2), {8, 4}, 4)},
                2),
        2, Value::row({8, 4, 16, 10}));
    ASSERT_EQ(r.heatmap_all.dims(), runtime::Dims({4, 3, 3}));
    const auto v = r.heatmap_all.view<double>();
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 4; ++i) {
            const double fi = static_cast<double>(i), fj = static_cast<double>(j);
            EXPECT_EQ(v[i + 4 * j], whole.view<double>()(i, j));
            // The window of the larger map starts at row 8/2 + 1 and column 4/2 + 1; its shift is added.
            EXPECT_EQ(v[12 + i + 4 * j], -(10 * (fi + 5) + (fj + 3)) + 1.5);
            // Every bin of the coarse map is a 2x2 block.
            EXPECT_EQ(v[24 + i + 4 * j], -(10 * (std::floor(fi / 2) + 1) + (std::floor(fj / 2) + 1)));
        }
}

TEST(LocationInfoBuildHeatmapAll, MarksAreRepeatedAndTestedOnTheMapsOwnValues) {
    // int8 2-ft map on a 1-ft grid: a marked bin (>= 0) at (1, 1), an
    // unmarked -3 that a +5 dB shift would lift to 2.
    const Value h = Value::from_vector<std::int8_t>(runtime::Dims(2, 2), {2, -3, -50, -60});
    const NormalisedLocationInfo info = info_of({ap_of(h, {0, 0}, 2, 5)}, 1);
    const HeatmapStack kept = build_heatmap_stack(info, 1, {0, 0, 4, 4}, false);
    const HeatmapStack off = build_heatmap_stack(info, 1, {0, 0, 4, 4}, true);
    ASSERT_EQ(off.is_exclusion.size(), 16u);
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t b = i + 4 * j;
            const bool marked = i < 2 && j < 2;
            EXPECT_EQ(off.is_exclusion[b] != 0, marked) << b;
            EXPECT_EQ(kept.layers[0].value_at(b), off.layers[0].value_at(b) + (marked ? 128 : 0)) << b;
        }
    EXPECT_EQ(off.layers[0].value_at(0), (2.0 + 5) - 128);
    EXPECT_EQ(off.layers[0].value_at(2), -3.0 + 5);
    EXPECT_TRUE(kept.is_exclusion.empty());
    // One AP gives a plain matrix.
    EXPECT_EQ(location_info_build_heatmap_all(info, 1, Value::row({0, 0, 4, 4})).heatmap_all.dims(),
              runtime::Dims(4, 4));
}

TEST(LocationInfoBuildHeatmapAll, BoundsNearTheGridAreRoundedOntoIt) {
    const auto a = location_info_build_heatmap_all(info_of({ap_of(named_map(5, 5), {0, 0}, 4)}, 1), 1,
                                                   Value::row({5 + 1e-12, 6, 13, 14 - 1e-12}));
    const auto b = location_info_build_heatmap_all(info_of({ap_of(named_map(5, 5), {0, 0}, 4)}, 1), 1,
                                                   Value::row({5, 6, 13, 14}));
    EXPECT_TRUE(a.heatmap_all.identical(b.heatmap_all));
}

TEST(LocationInfoBuildHeatmapAll, RefusesGridsItCannotBuild) {
    const NormalisedLocationInfo one = info_of({ap_of(named_map(4, 4), {0, 0}, 1)}, 1);
    const std::string grid = "Unexpected search_rectangle_ft: expected a location grid of at most 134217728 values; "
                             "observed double[1,4]";
    for (const auto& rect : {std::array<double, 4>{0, 0, kNan, 4}, std::array<double, 4>{0, 0, kInf, 4},
                             std::array<double, 4>{4, 0, 0, 4}, std::array<double, 4>{0, 0, 20000, 20000}}) {
        EXPECT_EQ(failure_of([&] { build_heatmap_stack(one, 1, rect, false); }),
                  (Failure{ids::grid_size, grid}));
    }
    // As many offsets would make the likelihood as large.
    EXPECT_EQ(failure_of([&] { build_heatmap_stack(one, 1, {0, 0, 4, 4}, false, (std::size_t{1} << 23) + 1); })
                  .identifier,
              ids::grid_size);
    EXPECT_EQ(failure_of([&] { build_heatmap_stack(one, 1, {0, 0, 4, 4}, false, std::size_t{1} << 23); }).identifier,
              "");
    for (double bin : {0.0, -1.0, kNan})
        EXPECT_EQ(failure_of([&] { build_heatmap_stack(one, bin, {0, 0, 4, 4}, false); }).identifier, ids::grid_size);
    // Bins that have no block layout on the grid (possible with the checks off).
    for (double a : {3.0, 1e300}) {
        const NormalisedLocationInfo odd = info_of({ap_of(named_map(4, 4), {0, 0}, a)}, 2);
        EXPECT_EQ(failure_of([&] { build_heatmap_stack(odd, 2, {0, 0, 4, 4}, false); }).identifier,
                  runtime::ids::index);
    }
    // A map that misses the rectangle, or part of it (possible with the checks off).
    for (const auto& rect : {std::array<double, 4>{10, 10, 12, 12}, std::array<double, 4>{2, 2, 6, 4}})
        EXPECT_EQ(failure_of([&] { build_heatmap_stack(one, 1, rect, false); }).identifier, runtime::ids::index);
}

}  // namespace
}  // namespace halqon::location
