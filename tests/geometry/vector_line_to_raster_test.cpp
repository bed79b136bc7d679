/*
 * Checks both call forms of vector_line_to_raster. The five-argument form takes a segment, two
 * axes of bin centres, a bin size and a mode, and returns the cells the segment touches; the
 * three-argument form takes a segment, a bin size and a start, and returns evenly spaced
 * fractional indices along it. Both hand back two parallel columns, line_x_idx and line_y_idx,
 * where entry k of each makes one point. The cell cases go through the cells helper, which pairs
 * the columns up, and the last test covers inputs that must raise an error instead of giving a
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "geometry/vector_line_to_raster.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::Value;
using testing::error_id;
using Cells = std::vector<std::pair<double, double>>;

// Ten bins each way, edges at the whole numbers 0..10.
Value axis() {
    std::vector<double> a;
    // These are bin centres, 0.5 to 9.5, not edges. The bin width of 1 that fits them is passed
    // separately by the callers.
    for (int i = 0; i < 10; ++i) a.push_back(i + 0.5);
    return Value::col(a);
}

// Runs the five-argument form on the ten by ten grid and zips the two result columns into (column,
// row) pairs. Indices count from 1, so x = 1.25, between the edges 1 and 2, is column 2.
Cells cells(double x1, double y1, double x2, double y2, double mode) {
    const auto r = vector_line_to_raster(Value::row({x1, y1, x2, y2}), axis(), axis(), Value::scalar(1),
                                         Value::scalar(mode));
    EXPECT_EQ(r.line_x_idx.numel(), r.line_y_idx.numel());
    // This holds for empty results too: a segment that touches no cell must still give columns
    // with a width of one.
    EXPECT_EQ(r.line_x_idx.cols(), 1u);
    Cells out;
    for (std::size_t k = 0; k < r.line_x_idx.numel(); ++k)
        out.emplace_back(r.line_x_idx.number_at(k), r.line_y_idx.number_at(k));
    return out;
}

struct CellCase {
    const char* what;
    double x1, y1, x2, y2, mode;
    Cells expected;
};

TEST(VectorLineToRaster, CellFormCases) {
    // The sloped line shows how the modes differ. It rises 0.5 per foot, so at the column centres
    // 0.5, 1.5 and 2.5 its y is 0.375, 0.875 and 1.375. Mode 0 takes the row holding each y: 1, 1,
    // 2. Mode 2 adds cell (2, 2), because the line crosses y = 1 at x = 1.75, still inside column
    // 2. Mode 1 lists two rows per column; in column 2, 0.875 lies between the row centres 0.5 and
    // 1.5, which gives rows 1 and 2. A line lying on an edge gives no cell in mode 2.
    const CellCase cases[] = {
        {"horizontal through centres, mode 0", 1.25, 2.5, 3.75, 2.5, 0, {{2, 3}, {3, 3}, {4, 3}}},
        {"horizontal through centres, mode 2", 1.25, 2.5, 3.75, 2.5, 2, {{2, 3}, {3, 3}, {4, 3}}},
        {"horizontal through centres, mode 1", 1.25, 2.5, 3.75, 2.5, 1,
         {{2, 3}, {3, 3}, {4, 3}, {2, 3}, {3, 3}, {4, 3}, {2, 2}, {3, 2}, {4, 2}, {2, 4}, {3, 4}, {4, 4}}},
        {"the same reversed, mode 0", 3.75, 2.5, 1.25, 2.5, 0, {{2, 3}, {3, 3}, {4, 3}}},
        {"the same reversed, mode 1", 3.75, 2.5, 1.25, 2.5, 1,
         {{2, 3}, {3, 3}, {4, 3}, {2, 3}, {3, 3}, {4, 3}, {2, 2}, {3, 2}, {4, 2}, {2, 4}, {3, 4}, {4, 4}}},
        {"horizontal on an edge, mode 2", 1.25, 3, 3.75, 3, 2, {}},
        {"horizontal on an edge, mode 0", 1.25, 3, 3.75, 3, 0, {{2, 4}, {3, 4}, {4, 4}}},
        {"horizontal on an edge, mode 1", 1.25, 3, 3.75, 3, 1, {{2, 3}, {3, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}}},
        {"sloped, mode 0", 0.25, 0.25, 2.75, 1.5, 0, {{1, 1}, {2, 1}, {3, 2}}},
        {"sloped, mode 2", 0.25, 0.25, 2.75, 1.5, 2, {{1, 1}, {2, 1}, {3, 2}, {2, 2}}},
        {"sloped, mode 1", 0.25, 0.25, 2.75, 1.5, 1, {{1, 1}, {2, 1}, {3, 1}, {1, 1}, {2, 2}, {3, 2}}},
        {"vertical, mode 0", 2.25, 1.25, 2.25, 3.75, 0, {{3, 2}, {3, 3}, {3, 4}}},
        {"vertical, mode 2", 2.25, 1.25, 2.25, 3.75, 2, {{3, 2}, {3, 3}, {3, 4}}},
        {"vertical, mode 1", 2.25, 1.25, 2.25, 3.75, 1, {{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}}},
        {"vertical on an edge, mode 2", 2, 1.25, 2, 3.75, 2, {}},
        {"vertical on an edge, mode 0", 2, 1.25, 2, 3.75, 0, {{3, 2}, {3, 3}, {3, 4}}},
        {"45 degrees is x-major", 1.25, 1.25, 3.25, 3.25, 0, {{2, 2}, {3, 3}, {4, 4}}},
        {"ends on edges: lower strip in, upper out", 1, 2.5, 3, 2.5, 0, {{1, 3}, {2, 3}, {3, 3}}},
        {"point", 2.25, 3.75, 2.25, 3.75, 0, {{3, 4}}},
        {"point, mode 1", 2.25, 3.75, 2.25, 3.75, 1, {{3, 4}}},
        {"point, mode 2", 2.25, 3.75, 2.25, 3.75, 2, {{3, 4}}},
        {"point on a vertical edge", 2, 3.75, 2, 3.75, 0, {{2, 4}}},
        {"point on a horizontal edge", 2.25, 3, 2.25, 3, 0, {{3, 4}}},
        {"corner point, mode 0", 2, 3, 2, 3, 0, {{2, 4}}},
        {"corner point, mode 1", 2, 3, 2, 3, 1, {{2, 4}}},
        {"corner point, mode 2", 2, 3, 2, 3, 2, {}},
        {"along the upper outer edge, mode 0", 1.25, 10, 3.75, 10, 0, {{2, 10}, {3, 10}, {4, 10}}},
        {"along the lower outer edge, mode 0", 1.25, 0, 3.75, 0, 0, {{2, 1}, {3, 1}, {4, 1}}},
        {"along the upper outer edge, mode 2", 1.25, 10, 3.75, 10, 2, {}},
        {"along the lower outer edge, mode 2", 1.25, 0, 3.75, 0, 2, {}},
        {"wholly outside", 20, 20, 30, 25, 0, {}},
        {"any other mode acts as 0", 0.25, 0.25, 2.75, 1.5, 7, {{1, 1}, {2, 1}, {3, 2}}},
    };
    // The vectors are compared whole, so the order of the cells and repeated cells count as well.
    // Reversing a segment must therefore leave the list as it was, not turn it round.
    for (const CellCase& c : cases) EXPECT_EQ(cells(c.x1, c.y1, c.x2, c.y2, c.mode), c.expected) << c.what;
}

TEST(VectorLineToRaster, EmptyAxisGivesEmptyColumns) {
    // Two kinds of empty value are tried, once as the x axis in mode 0 and once as the y axis in
    // mode 2. Either one alone must be enough to empty both result columns.
    for (const Value& empty : {Value(), Value::zeros(0, 1)}) {
        const auto a = vector_line_to_raster(Value::row({1, 1, 2, 2}), empty, axis(), Value::scalar(1), Value::scalar(0));
        const auto b = vector_line_to_raster(Value::row({1, 1, 2, 2}), axis(), empty, Value::scalar(1), Value::scalar(2));
        for (const Value& v : {a.line_x_idx, a.line_y_idx, b.line_x_idx, b.line_y_idx}) {
            EXPECT_EQ(v.rows(), 0u);
            EXPECT_EQ(v.cols(), 1u);
        }
    }
}

TEST(VectorLineToRaster, SampleForm) {
    // The segment is 5 ft long and gets five samples 1.25 ft apart, running from the second end
    // back to the first. The end (3, 4) divided by the 2 ft bin gives the indices 1.5 and 2, which
    // a start of 1.5 leaves unshifted.
    auto r = vector_line_to_raster(Value::row({0, 0, 3, 4}), Value::scalar(2), Value::row({1.5, 1.5}));
    EXPECT_TRUE(testing::SameMatrix(r.line_x_idx, 5, {1.5, 1.125, 0.75, 0.375, 0}, 1e-15));
    EXPECT_TRUE(testing::SameMatrix(r.line_y_idx, 5, {2, 1.5, 1, 0.5, 0}, 1e-15));
    r = vector_line_to_raster(Value::row({0, 0, 3, 4}), Value::scalar(2), Value::row({2.5, 1.5}));
    // The start is counted in bins: moving it from 1.5 to 2.5 lowers each x index by exactly 1, so
    // 1.5 becomes 0.5 and 0 becomes -1.
    EXPECT_TRUE(testing::SameMatrix(r.line_x_idx, 5, {0.5, 0.125, -0.25, -0.625, -1}, 1e-15));

    // Spacing below one bin: 4 ft at 2 ft gives four samples, not three.
    r = vector_line_to_raster(Value::row({0, 0, 4, 0}), Value::scalar(2), Value::row({1.5, 1.5}));
    // The sample counts here fit ceil(length / bin) + 2: 5 ft gives 3 + 2 = 5 and 4 ft gives 2 + 2
    // = 4.
    EXPECT_TRUE(testing::SameMatrix(r.line_x_idx, 4, {2, 4.0 / 3, 2.0 / 3, 0}, 1e-15));

    // A segment of no length still gives two samples, both at its one point: 5 / 2 = 2.5 and 6 / 2
    // = 3. The step between samples must not come out as NaN here.
    r = vector_line_to_raster(Value::row({5, 6, 5, 6}), Value::scalar(2), Value::row({1.5, 1.5}));
    EXPECT_TRUE(testing::SameMatrix(r.line_x_idx, 2, {2.5, 2.5}));
    EXPECT_TRUE(testing::SameMatrix(r.line_y_idx, 2, {3, 3}));
}

TEST(VectorLineToRaster, RefusesInputsThatWouldMisbehave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Value one = Value::scalar(1), start = Value::row({1.5, 1.5});
    EXPECT_EQ(error_id([&] { vector_line_to_raster(Value::row({0, nan, 1, 1}), axis(), axis(), one, Value::scalar(0)); }),
              "vector_line_to_raster02:system");
    EXPECT_EQ(error_id([&] { vector_line_to_raster(Value::row({0, 0, inf, 1}), one, start); }),
              "vector_line_to_raster02:system");
    // NaN belongs in this list because a plain test for b <= 0 is false for it. Both call forms
    // must refuse a bad bin size under the same identifier.
    for (double b : {0.0, -1.0, nan}) {
        EXPECT_EQ(error_id([&] { vector_line_to_raster(Value::row({0, 0, 1, 1}), Value::scalar(b), start); }),
                  "vector_line_to_raster03:system");
        EXPECT_EQ(error_id([&] {
                      vector_line_to_raster(Value::row({0, 0, 1, 1}), axis(), axis(), Value::scalar(b), Value::scalar(2));
                  }),
                  "vector_line_to_raster03:system");
    }
    // A segment far beyond any floor would need an unbounded number of samples.
    EXPECT_EQ(error_id([&] { vector_line_to_raster(Value::row({0, 0, 1e12, 0}), one, start); }),
              "vector_line_to_raster04:system");
    // The full text is pinned once, as it also carries the class, size and value of the refused
    // input.
    EXPECT_EQ(testing::error_message([&] { vector_line_to_raster(Value::row({0, 0, 1, 1}), Value::scalar(0), start); }),
              "Unexpected bin_ft: expected positive finite scalar; observed double[1,1] = [0]");
}

}  // namespace
}  // namespace halqon::geometry
