#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/buffer_polyline.hpp"
#include "geometry/inpolygon_safe.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/polybool_safe.hpp"
#include "geometry/reducem_safe.hpp"
#include "geometry/xy_list.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::error_id;
using testing::M;
using testing::SameMatrix;

const Value kOne = Value::scalar(1);

TEST(BufferPolyline, ZeroWidthAndEmptyPolylines) {
    const std::pair<Value, Value> cases[] = {{M(2, {0, 0, 10, 0}), Value::scalar(0)},
                                             {Value::zeros(0, 2), Value::scalar(3)}};
    for (const auto& [xy, width] : cases) {
        EXPECT_EQ(buffer_polyline(xy, width).xy_buffer.dims(), Dims(0, 2));
        const Value cells = buffer_polyline(xy, width, Value(), kOne).xy_buffer;
        EXPECT_TRUE(cells.is_cell());
        EXPECT_EQ(cells.dims(), Dims(0, 1));
    }
}

TEST(BufferPolyline, OneSegment) {
    const Value seg = M(2, {0, 0, 10, 0});
    const Value hexagon = buffer_polyline(seg, kOne, Value(), kOne).xy_buffer;
    ASSERT_EQ(hexagon.dims(), Dims(1, 1));
    EXPECT_TRUE(SameMatrix(hexagon.cell_at(0), 6, {0, -1, -1, 0, 0, 1, 10, 1, 11, 0, 10, -1}));
    // The union mode passes it through; the 1e-6 round trip of the simplification
    // may change last bits only.
    EXPECT_TRUE(SameMatrix(buffer_polyline(seg, kOne).xy_buffer, 6, {0, -1, -1, 0, 0, 1, 10, 1, 11, 0, 10, -1}, 1e-13));
    EXPECT_TRUE(SameMatrix(buffer_line(seg, kOne), 6, {0, -1, -1, 0, 0, 1, 10, 1, 11, 0, 10, -1}));
}

TEST(BufferPolyline, SinglePoint) {
    const Value point = M(1, {5, 5});
    const Value cells = buffer_polyline(point, Value::scalar(2), Value(), kOne).xy_buffer;
    ASSERT_EQ(cells.numel(), 1u);
    EXPECT_TRUE(SameMatrix(cells.cell_at(0), 6, {5, 3, 3, 5, 5, 7, 5, 7, 7, 5, 5, 3}));
    // The simplification of the closed hexagon drops the repeated vertex.
    EXPECT_TRUE(SameMatrix(buffer_polyline(point, Value::scalar(2)).xy_buffer, 5, {5, 3, 3, 5, 5, 7, 7, 5, 5, 3}, 1e-13));
}

TEST(BufferPolyline, ClosedLoopIsFilled) {
    const Value loop = M(5, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0});
    const Value b = buffer_polyline(loop, kOne).xy_buffer;
    const auto contours = testing::contours_of(b);
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_TRUE(ispolycw(std::span<const double>(contours[0].x), std::span<const double>(contours[0].y)));
    // The square the loop encloses is buffer; the band reaches 1 ft outside.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(4, {5, 5, -0.9, 5, 5, 10.9, 12, 5}), b, kOne), 4, {1, 1, 1, 0}));
}

TEST(BufferPolyline, PolylineGivesOneOutline) {
    const Value zigzag = M(5, {0, 0, 10, 0, 10, 10, 20, 10, 30, 0});
    const Value b = buffer_polyline(zigzag, Value::scalar(2)).xy_buffer;
    EXPECT_EQ(testing::contours_of(b).size(), 1u);
    // Every vertex of the polyline lies well inside; points 3 ft away do not.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(zigzag, b, kOne), 5, {1, 1, 1, 1, 1}));
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(2, {5, 3.5, 15, 13.5}), b, kOne), 2, {0, 0}));
    // Line by line: one hexagon per segment.
    EXPECT_EQ(buffer_polyline(zigzag, Value::scalar(2), Value(), kOne).xy_buffer.dims(), Dims(4, 1));
}

TEST(BufferPolyline, Checks) {
    const Value seg = M(2, {0, 0, 10, 0});
    EXPECT_EQ(error_id([] { buffer_polyline(Value(), kOne); }), "buffer_polyline03:system");
    EXPECT_EQ(error_id([] { buffer_polyline(M(2, {0, 0, 0, 1, 1, 1}), kOne); }), "buffer_polyline03:system");
    EXPECT_EQ(error_id([&] { buffer_polyline(seg, Value::row({1, 2})); }), "buffer_polyline04:system");
    EXPECT_EQ(error_id([&] { buffer_polyline(seg, kOne, Value(), Value::logical(true)); }), "buffer_polyline04:system");
    EXPECT_EQ(error_id([&] { buffer_polyline(seg, kOne, Value::text("a")); }), "buffer_polyline04:system");
    EXPECT_EQ(testing::error_message([] { buffer_polyline(Value(), kOne); }),
              "Unexpected xy; expected numeric Nx2; observed double[0,0] = []");
    EXPECT_EQ(testing::error_message([&] { buffer_polyline(seg, kOne, Value(), Value::logical(true)); }),
              "Unexpected is_linebyline: expected numeric scalar; observed logical[1,1]");
    // An empty ratio takes its default.
    EXPECT_EQ(buffer_polyline(seg, kOne, Value(), Value()).xy_buffer.rows(), 6u);

    // A NaN row is no separator here, and the clipper cannot take it: refused in both modes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value with_nan = M(4, {0, 0, 10, 0, nan, nan, 20, 0});
    EXPECT_EQ(error_id([&] { buffer_polyline(with_nan, kOne); }), "buffer_polyline05:system");
    EXPECT_EQ(error_id([&] { buffer_polyline(with_nan, kOne, Value(), kOne); }), "buffer_polyline05:system");
    {
        testing::InputChecking off(false);
        EXPECT_EQ(error_id([&] { buffer_polyline(with_nan, kOne); }), "buffer_polyline05:system");
    }
}

TEST(BufferPolyline, NegativeWidth) {
    // Line by line the formulas apply unchanged: a counterclockwise hexagon.
    const Value h = buffer_polyline(M(2, {0, 0, 10, 0}), Value::scalar(-1), Value(), kOne).xy_buffer.cell_at(0);
    EXPECT_TRUE(SameMatrix(h, 6, {0, 1, 1, 0, 0, -1, 10, -1, 9, 0, 10, 1}));
    // The union mode does not fail.
    EXPECT_NO_THROW(buffer_polyline(M(3, {0, 0, 10, 0, 10, 10}), Value::scalar(-1)));
}

// The union mode as plainly as it can be written: each band united with the
// outline so far, then each clockwise contour with the filled outline so far.
Value buffer_by_folding(const Value& xy, double w, double ratio) {
    const auto rows = testing::rows_of(xy);
    const Value op = Value::text("|");
    Value united = Value::zeros(0, 2);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const Value seg = M(2, {rows[i][0], rows[i][1], rows[i + 1][0], rows[i + 1][1]});
        united = polybool_safe(op, united, buffer_line(seg, Value::scalar(w)));
    }
    Value filled = Value::zeros(0, 2);
    for (const auto& ring : testing::contours_of(united))
        if (ispolycw(std::span<const double>(ring.x), std::span<const double>(ring.y)))
            filled = polybool_safe(op, filled, detail::xy_to_value(ring.x, ring.y));
    return reducem_safe(filled, Value(), Value::scalar(ratio * w));
}

// Area of a contour list: outer contours clockwise, holes counterclockwise.
double area_of(const Value& list) {
    double a = 0;
    for (const auto& ring : testing::contours_of(list)) a -= testing::ring_signed_area(ring);
    return a;
}

Value zigzag_rail(std::size_t n) {
    std::vector<double> d(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        d[k] = 2.0 * static_cast<double>(k);
        d[k + n] = (k % 2) ? 10.0 : 0.0;
    }
    return Value::from_vector<double>(Dims(n, 2), d);
}

TEST(BufferPolyline, ZigzagRailAsTheBandByBandUnion) {
    for (const std::size_t n : {3u, 10u, 61u}) {
        const Value rail = zigzag_rail(n);
        const Value b = buffer_polyline(rail, Value::scalar(1.5)).xy_buffer;
        const Value ref = buffer_by_folding(rail, 1.5, 0.3);
        ASSERT_EQ(b.dims(), ref.dims()) << n;
        for (std::size_t k = 0; k < b.numel(); ++k) ASSERT_EQ(b.number_at(k), ref.number_at(k)) << n << " " << k;
    }
}

TEST(BufferPolyline, CrossingRailsCoverTheSameRegionAsTheBandByBandUnion) {
    // Random rails cross themselves and enclose holes; with no simplification
    // (ratio 0) both outlines bound the union exactly, up to the clipper's
    // rounding of crossing points to 2^-20 ft. (Negative widths are left out: where
    // a hole of their union touches the outline at a vertex, whether it counts as a
    // hole depends on the order of the unions.)
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> coord(0, 20), count(2, 12), width(1, 30);
    const Value minus = Value::text("-");
    for (int t = 0; t < 300; ++t) {
        const int n = count(rng);
        std::vector<double> d(2 * static_cast<std::size_t>(n));
        for (double& v : d) v = coord(rng);
        const Value rail = Value::from_vector<double>(Dims(static_cast<std::size_t>(n), 2), d);
        const double w = 0.1 * width(rng);
        const Value b = buffer_polyline(rail, Value::scalar(w), Value::scalar(0)).xy_buffer;
        const Value ref = buffer_by_folding(rail, w, 0);
        EXPECT_NEAR(area_of(b), area_of(ref), 1e-3) << t;
        EXPECT_LT(area_of(polybool_safe(minus, b, ref)) + area_of(polybool_safe(minus, ref, b)), 1e-3) << t;
        for (const auto& ring : testing::contours_of(b))
            EXPECT_TRUE(ispolycw(std::span<const double>(ring.x), std::span<const double>(ring.y))) << t;
    }
}

TEST(BufferPolyline, LongZigzagRailIsTheUnionOfItsHalves) {
    // 800 points: one outline around the rail, the same region as the buffers of
    // its two halves united (no simplification, so both are exact up to rounding).
    const std::size_t n = 800, h = n / 2;
    const Value rail = zigzag_rail(n);
    std::vector<double> first, second;
    for (const std::size_t col : {0u, 1u}) {
        for (std::size_t k = 0; k <= h; ++k) first.push_back(rail.number_at(k + col * n));
        for (std::size_t k = h; k < n; ++k) second.push_back(rail.number_at(k + col * n));
    }
    const Value a = Value::from_vector<double>(Dims(h + 1, 2), first);
    const Value b = Value::from_vector<double>(Dims(n - h, 2), second);
    const Value zero = Value::scalar(0), w = Value::scalar(1.5);
    const Value whole = buffer_polyline(rail, w, zero).xy_buffer;
    const Value halves = polybool_safe(Value::text("|"), buffer_polyline(a, w, zero).xy_buffer,
                                       buffer_polyline(b, w, zero).xy_buffer);
    const auto rings = testing::contours_of(whole);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_TRUE(ispolycw(std::span<const double>(rings[0].x), std::span<const double>(rings[0].y)));
    EXPECT_NEAR(area_of(whole), area_of(halves), 1e-3);
    const Value minus = Value::text("-");
    EXPECT_LT(area_of(polybool_safe(minus, whole, halves)) + area_of(polybool_safe(minus, halves, whole)), 1e-3);
    // Simplified as by default, it is still one outline.
    EXPECT_EQ(testing::contours_of(buffer_polyline(rail, w).xy_buffer).size(), 1u);
}

}  // namespace
}  // namespace halqon::geometry
