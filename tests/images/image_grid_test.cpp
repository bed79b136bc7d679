/*
 * Checks how heatmap_info_shrink picks a pixel grid for a floor and fits the records to it. The
 * extent is divided by the records' bin. If the pixel count exceeds the budget, the bin grows by a
 * factor r and each heatmap is thinned to match. Grids that are not finite or hold too many pixels
 * are refused under an identifier the caller passes in. The tests therefore cover three things in
 * turn: the chosen size, the bins that survive thinning, and the refusals.
 */
#include "images/image_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image_records.hpp"
#include "images/heatmap_info_generate_generic_image.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using namespace test_records;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Handed to heatmap_info_shrink as its last argument. The refusal test expects it back unchanged,
// so the function does not choose its own identifier.
constexpr const char* kGridId = "heatmap_info_generate_generic_image11:system";

// A map whose bin (i, j) holds i + 100 j, so kept bins name themselves.
Value numbered(std::size_t rows, std::size_t cols) {
    // Both numbers count from 1: the first element is 101, and the last one of a 12 x 9 map is
    // 912.
    Value m = Value::zeros(rows, cols);
    auto v = m.mutable_view<double>();
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) v(i, j) = static_cast<double>(i + 1 + 100 * (j + 1));
    return m;
}

// extent, in feet, and budget, in pixels, are the inputs; the rest is expected output. covered is
// the extent the grid really spans, nx and ny times bin_ft, and can differ from the one asked for.
struct GridCase {
    std::vector<double> extent;
    double budget;
    double bin_ft;
    std::size_t nx, ny;
    std::vector<double> covered;
};

TEST(HeatmapInfoShrink, SizesTheGridAndCoarsensBeyondTheBudget) {
    const GridCase cases[] = {
        {{100.5, 50}, 200000, 1, 101, 50, {101, 50}},     // rounded up to whole bins
        {{1000, 800}, 200000, 2, 500, 400, {1000, 800}},  // r = 2
        {{1001, 800}, 200000, 4, 250, 200, {1000, 800}},  // r = 4, the odd foot dropped
        {{500, 400}, 200000, 1, 500, 400, {500, 400}},    // equal to the budget
        {{5000, 4000}, 0, 1, 5000, 4000, {5000, 4000}},   // no budget
        {{-5, 10}, 200000, 1, 0, 10, {0, 10}},            // a negative count is 0
    };
    for (const GridCase& c : cases) {
        const Value info = heatmap_info({{0, 0, 0, 1, Value::zeros(3, 3), 0}});
        const ShrinkResult r = heatmap_info_shrink(info, Value::row(c.extent), Value::scalar(c.budget), kGridId);
        EXPECT_EQ(r.bin_ft, c.bin_ft) << c.extent[0];
        EXPECT_EQ(r.image_size_xy_pixel.nx, c.nx) << c.extent[0];
        EXPECT_EQ(r.image_size_xy_pixel.ny, c.ny) << c.extent[0];
        EXPECT_EQ(r.image_size_xy_ft.to_doubles(), c.covered) << c.extent[0];
        // The records must carry the new bin too, or later drawing would place the maps on the
        // wrong grid.
        EXPECT_EQ(r.heatmap_info.field("bin_ft").scalar_value(), c.bin_ft);
        // With r = 1 the records come back untouched, including the heatmap contents.
        if (c.bin_ft == 1) {
            EXPECT_TRUE(r.heatmap_info.identical(info));
        }
    }
}

TEST(HeatmapInfoShrink, KeepsEachMapsFirstBinInsideTheCoarseBin) {
    // [1001 800] ft at 1 ft: r = 4. start [-37 12] lies 3 old bins above the
    // coarse line -40, so old row 1 lies in new row 1.
    Value heatmap = numbered(12, 9);
    // Only the first bin is set to -60 and the others stay 0, so a wrongly chosen bin would be
    // noticed below.
    Value int8_map = Value::zeros(ClassId::Int8, Dims(3, 2));
    int8_map.mutable_view<std::int8_t>()[0] = -60;
    const Value info = heatmap_info({{0, -37, 12, 1, heatmap, 0}, {0, -3, -1, 1, int8_map, 0}});
    const ShrinkResult r = heatmap_info_shrink(info, Value::row({1001, 800}), Value::scalar(200000), kGridId);
    ASSERT_EQ(r.heatmap_info.numel(), 2u);
    // Starts are rounded down to a multiple of the new bin 4, also below zero: -37 becomes -40,
    // not -36. 12 is already a multiple and stays.
    EXPECT_EQ(r.heatmap_info.field("start_ft", 0).to_doubles(), (std::vector<double>{-40, 12}));
    // Every fourth row and column is kept, counting from the map's first: rows 1, 5, 9 and columns
    // 1, 5, 9. Values are taken over, not averaged, and are listed column by column.
    EXPECT_EQ(r.heatmap_info.field("heatmap", 0).to_doubles(),
              (std::vector<double>{101, 105, 109, 501, 505, 509, 901, 905, 909}));
    EXPECT_EQ(r.heatmap_info.field("heatmap", 0).dims(), Dims(3, 3));
    // A 3-row map with its start 3 bins above the line keeps its first bin
    // (it used to vanish), and stays int8.
    const Value& small = r.heatmap_info.field("heatmap", 1);
    EXPECT_EQ(small.class_id(), ClassId::Int8);
    // Three rows and two columns are both less than one step of 4, so a single bin remains. A map
    // with bins never shrinks to nothing in this case.
    EXPECT_EQ(small.dims(), Dims(1, 1));
    EXPECT_EQ(small.number_at(0), -60);
    EXPECT_EQ(r.heatmap_info.field("start_ft", 1).to_doubles(), (std::vector<double>{-4, -4}));
}

TEST(HeatmapInfoShrink, RefusesGridsBeyondAnyFloor) {
    struct Case {
        double bin_ft;
        std::vector<double> extent;
        double budget;
    };
    // A budget does not rescue an unusable bin or extent, as the first six cases have one. 10000 x
    // 10000 fails because budget 0 turns coarsening off. 1e300 / 1e-300 overflows to infinity
    // although both numbers are finite. The last case is one pixel above the limit of 2^25.
    const Case cases[] = {
        {kNaN, {100, 100}, 200000}, {0, {100, 100}, 200000},    {-1, {100, 100}, 200000},
        {kInf, {100, 100}, 200000}, {1, {kInf, 100}, 200000},   {1, {100, kNaN}, 200000},
        {1, {10000, 10000}, 0},     {1e-300, {1e300, 1e300}, 1}, {1, {33554433, 1}, 0},
    };
    for (const Case& c : cases) {
        const Value extent = Value::row(c.extent);
        const Failure f = failure_of([&] {
            heatmap_info_shrink(heatmap_info({{0, 0, 0, c.bin_ft, Value::zeros(2, 2), 0}}), extent,
                                Value::scalar(c.budget), kGridId);
        });
        EXPECT_EQ(f.identifier, kGridId) << c.bin_ft << " " << c.extent[0];
        // The printed extent varies from case to case, so only the fixed part is compared here;
        // the full text is checked once below.
        EXPECT_EQ(f.message.rfind("Unexpected image_size_xy_ft: expected a finite extent of at most 33554432 "
                                  "pixels; observed double[1,2]",
                                  0),
                  0u)
            << f.message;
    }
    const Failure f = failure_of([] {
        heatmap_info_shrink(heatmap_info({{0, 0, 0, 1, Value::zeros(2, 2), 0}}), Value::row({10000, 10000}),
                            Value::scalar(0), kGridId);
    });
    EXPECT_EQ(f.message, "Unexpected image_size_xy_ft: expected a finite extent of at most 33554432 pixels; "
                         "observed double[1,2] = [10000  10000]");
    // Exactly 2^25 pixels are drawn.
    EXPECT_NO_THROW(heatmap_info_shrink(heatmap_info({{0, 0, 0, 1, Value::zeros(2, 2), 0}}),
                                        Value::row({33554432, 1}), Value::scalar(0), kGridId));
}

}  // namespace
}  // namespace halqon::images
