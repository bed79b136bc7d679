#include "location/location_info_build_heatmap_all.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>

#include "location/location_probability_kernel.hpp"
#include "location/node_locate_expected_location.hpp"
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

// A double map that is the grid itself, unshifted and unmarked, is read in
// place; the same values cut from a larger map are copied. Both stacks must
// give the same values and likelihoods, bit for bit, on a randomised map
// holding -0, +0 and NaN, for heard and silent APs, one offset and a sweep.
TEST(LocationInfoBuildHeatmapAll, MapOnTheGridIsReadInPlaceWithTheBitsOfACopy) {
    constexpr std::size_t nx = 7, ny = 5;
    std::mt19937_64 rng(38);
    std::uniform_real_distribution<double> u(-110, -30);
    for (int trial = 0; trial < 20; ++trial) {
        Value exact = Value::zeros(nx, ny), padded = Value::zeros(nx + 2, ny);
        auto e = exact.mutable_view<double>();
        auto p = padded.mutable_view<double>();
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                const std::size_t pick = rng() % 10;
                const double v = pick == 0 ? -0.0 : pick == 1 ? 0.0 : pick == 2 && trial % 2 ? kNan : u(rng);
                e(i, j) = v;
                p(i + 1, j) = v;
            }
        const NormalisedLocationInfo in_place = info_of({ap_of(exact, {0, 0}, 1), ap_of(exact, {0, 0}, 1)}, 1);
        const NormalisedLocationInfo copied = info_of({ap_of(padded, {-1, 0}, 1), ap_of(padded, {-1, 0}, 1)}, 1);
        const HeatmapStack a = build_heatmap_stack(in_place, 1, {0, 0, nx, ny}, false, 4);
        const HeatmapStack b = build_heatmap_stack(copied, 1, {0, 0, nx, ny}, false, 4);
        ASSERT_NE(a.layers[0].view, nullptr);
        ASSERT_EQ(b.layers[0].view, nullptr);
        for (std::size_t i = 0; i < a.bins(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.layers[0].value_at(i)),
                      std::bit_cast<std::uint64_t>(b.layers[0].value_at(i)));
        for (const double rssi : {-61.5, kNan})
            for (const double level : {-80.0, 0.0, -0.0})
                for (const std::vector<double>& offsets :
                     {std::vector<double>{0}, std::vector<double>{-0.0}, std::vector<double>{-2, 0, 2, 4}}) {
                    const std::vector<double> sigma = {4, 6}, r = {rssi, -70};
                    for (kernel::KernelFn fn : {kernel::KernelFn{nullptr}, kernel::KernelFn{kernel::compute_baseline}}) {
                        const auto pa = heatmap_all_compute_location_probability(a, sigma, r, offsets, level, fn);
                        const auto pb = heatmap_all_compute_location_probability(b, sigma, r, offsets, level, fn);
                        ASSERT_EQ(pa.size(), pb.size());
                        for (std::size_t i = 0; i < pa.size(); ++i)
                            EXPECT_EQ(std::bit_cast<std::uint64_t>(pa[i]), std::bit_cast<std::uint64_t>(pb[i]))
                                << trial << " " << rssi << " " << level << " " << offsets.size() << " " << i;
                    }
                }
    }
    // A shift (even -0), marks taken off or a window inside the map: copied.
    const Value map = named_map(4, 4);
    for (const auto& [ap, rect, marks] :
         {std::tuple{ap_of(map, {0, 0}, 1, -0.0), std::array<double, 4>{0, 0, 4, 4}, false},
          std::tuple{ap_of(map, {0, 0}, 1, 2), std::array<double, 4>{0, 0, 4, 4}, false},
          std::tuple{ap_of(map, {0, 0}, 1), std::array<double, 4>{0, 0, 4, 4}, true},
          std::tuple{ap_of(map, {0, 0}, 1), std::array<double, 4>{0, 0, 3, 4}, false},
          std::tuple{ap_of(map, {0, 0}, 2), std::array<double, 4>{0, 0, 8, 8}, false}}) {
        const HeatmapStack st = build_heatmap_stack(info_of({ap}, 1), 1, rect, marks);
        EXPECT_EQ(st.layers[0].view, nullptr);
    }
    const HeatmapStack lower = build_heatmap_stack(info_of({ap_of(map, {0, 0}, 1)}, 1), 1, {0, 1, 4, 4}, false);
    ASSERT_NE(lower.layers[0].view, nullptr);  // whole columns from the second on
    EXPECT_EQ(lower.layers[0].value_at(0), -12);
}

}  // namespace
}  // namespace halqon::location
