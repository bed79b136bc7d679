/*
 * Pins down planar distance, point-in-polygon, rectangle overlap and angle results on
 * hand-computed inputs, plus one randomized check against exact integer arithmetic. Inputs are
 * small matrices with one point, vertex or segment per row, and a row of NaNs separates loops.
 * Results are compared as whole matrices, by shape alone when empty, or by error identifier when
 * shapes don't fit. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geometry/inpolygon_safe.hpp"
#include "geometry/point_segment_rectangle.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::M;
using testing::SameMatrix;

TEST(PointDistances, ToPointsAndSegments) {
    EXPECT_TRUE(SameMatrix(point_get_distance_to_point(M(1, {0, 0}), M(2, {3, 4, 6, 8})), 2, {5, 10}));
    EXPECT_TRUE(SameMatrix(point_get_distance_to_point(M(2, {3, 4, 6, 8}), M(1, {0, 0})), 2, {5, 10}));
    // No points still yields one column of distances, so the shape is 0 by 1 rather than 0 by 0.
    EXPECT_EQ(point_get_distance_to_point(Value::zeros(0, 2), M(1, {0, 0})).dims(), Dims(0, 1));
    // A single row on either side is paired with every row of the other; two rows against three
    // cannot be paired.
    EXPECT_EQ(testing::error_id([] { point_get_distance_to_point(M(2, {0, 0, 1, 1}), M(3, {0, 0, 1, 1, 2, 2})); }),
              runtime::ids::dims);
    EXPECT_EQ(testing::error_id([] { point_get_distance_to_point(Value::col({1, 2}), M(1, {0, 0})); }),
              runtime::ids::index);

    const Value seg = M(2, {0.1, 0.3, 0.7, 0.9});
    // Beyond either end the projection clamps and the closest point is that end exactly.
    auto r = point_get_distance_to_line(M(1, {5, 5}), seg);
    EXPECT_TRUE(SameMatrix(r.closest_xy, 1, {0.7, 0.9}));
    r = point_get_distance_to_line(M(1, {-5, -5}), seg);
    EXPECT_TRUE(SameMatrix(r.closest_xy, 1, {0.1, 0.3}));
    // Both ends coincide, so projecting would divide by a squared length of zero; the shared end
    // is the answer, and 3 across and 4 up give 5.
    r = point_get_distance_to_line(M(1, {5, 6}), M(2, {2, 2, 2, 2}));
    EXPECT_TRUE(SameMatrix(r.closest_xy, 1, {2, 2}));
    EXPECT_EQ(r.distance.number_at(0), 5);
    EXPECT_EQ(testing::error_id([] { point_get_distance_to_line(M(2, {0, 0, 1, 1}), M(2, {0, 0, 1, 0})); }),
              runtime::ids::dims);
}

TEST(PointDistances, ClosestPointOnAChain) {
    const Value closed = M(5, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0});
    auto r = point_get_closest_point_on_polygon(M(1, {5, 5}), closed);
    EXPECT_TRUE(SameMatrix(r.closest_xy_ft, 1, {0, 5}));  // first of four equal distances
    EXPECT_EQ(r.min_distance_ft.number_at(0), 5);
    // Without its closing row the closing edge does not count.
    r = point_get_closest_point_on_polygon(M(1, {5, 1}), M(4, {0, 0, 0, 10, 10, 10, 10, 0}));
    // The absent edge along y = 0 would be only 1 away; the left and right edges are both at 5,
    // the top at 9.
    EXPECT_EQ(r.min_distance_ft.number_at(0), 5);
    // Segments touching a NaN row never win.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r = point_get_closest_point_on_polygon(M(1, {0, 1}), M(4, {nan, nan, 0, 0, 3, 0, 3, 3}));
    EXPECT_EQ(r.min_distance_ft.number_at(0), 1);
    // One vertex forms no segment, so both results are empty instead of measuring to the vertex.
    r = point_get_closest_point_on_polygon(M(1, {0, 1}), M(1, {0, 0}));
    EXPECT_TRUE(r.closest_xy_ft.empty());
    EXPECT_TRUE(r.min_distance_ft.empty());
}

TEST(InpolygonSafe, BoundaryCountsAsInside) {
    const Value square = M(5, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0});
    const Value quick = Value::scalar(1);
    // In order: the interior, an edge, two corners, another edge, then two points outside. The
    // last is 1e-7 out, far beyond the tolerance of about 2.2e-14, so both modes reject it.
    const Value points = M(7, {0.5, 0.5, 1, 0.5, 0, 0, 1, 1, 0.5, 0, 1.5, 0.5, 0.5, 1.0000001});
    EXPECT_TRUE(SameMatrix(inpolygon_safe(points, square, quick), 7, {1, 1, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(SameMatrix(inpolygon_safe(points, square), 7, {1, 1, 1, 1, 1, 0, 0}));
    // Within 100 * 2^-52 of the chain only without is_quick.
    const Value near = M(2, {1 + 1e-15, 0.5, 1 + 1e-12, 0.5});
    EXPECT_TRUE(SameMatrix(inpolygon_safe(near, square, quick), 2, {0, 0}));
    // The tolerance is about 2.2e-14, so an offset of 1e-15 is accepted and 1e-12 is not. An empty
    // third argument acts like an omitted one.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(near, square, Value()), 2, {1, 0}));

    EXPECT_EQ(inpolygon_safe(Value::zeros(0, 2), square).dims(), Dims(0, 1));
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(3, {0, 0, 1, 1, 2, 2}), Value::zeros(0, 2)), 3, {0, 0, 0}));
    // The ring closes implicitly; a point on a sloped edge is on the boundary exactly.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(3, {0.1, 0.1, 0.3, 0.30000000000000004, 0.2, 0.5}),
                                          M(3, {0, 0, 0, 1, 1, 1}), quick),
                           3, {1, 1, 1}));
}

// __int128 is not standard C++; __extension__ keeps pedantic builds from warning about it.
__extension__ using Int128 = __int128;

TEST(InpolygonSafe, ExactOnSlopedEdges) {
    // Points exactly on a segment whose coordinates have no short binary form.
    const double ax = 0.1, ay = 0.2, bx = 0.7, by = 1.3;
    // The seed fixes the engine's output, but the distribution's algorithm is left to the library,
    // so points may differ between platforms. The expectation is computed per point and doesn't
    // depend on particular values.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 200; ++k) {
        // An x on the segment and the double nearest to the line's y there; the
        // exact side in integers: every value here is a multiple of 2^-56 below 2.
        const double x = ax + (bx - ax) * u(rng);
        const double y = ay + (by - ay) * (x - ax) / (bx - ax);
        // Scaling by 2^56 makes each coordinate a whole number, so the cast drops nothing. The
        // products reach roughly 2^112, beyond 64-bit integers and beyond the exact range of a
        // double.
        auto I = [](double v) { return static_cast<Int128>(std::ldexp(v, 56)); };
        const Int128 cross = (I(bx) - I(ax)) * (I(y) - I(ay)) - (I(by) - I(ay)) * (I(x) - I(ax));
        const Value tri = M(3, {ax, ay, bx, by, 2, 0});  // the point lies on or right of edge a-b
        // Quick mode is essential here: the default tolerance would also accept points a rounding
        // error to the left of the edge, where 0 is expected.
        const double got = inpolygon_safe(M(1, {x, y}), tri, Value::scalar(1)).number_at(0);
        if (cross == 0) {
            EXPECT_EQ(got, 1);
        } else {
            // Raising y by one unit adds I(bx) - I(ax), a positive amount, to cross. A positive
            // value therefore means above the edge and outside, a negative one below it, on the
            // side of the vertex (2, 0).
            EXPECT_EQ(got, cross < 0 ? 1 : 0) << x << " " << y;
        }
    }
}

TEST(InpolygonSafe, LoopsSeparatedByNaNRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value frame = M(9, {0, 0, 0, 10, 10, 10, 10, 0, nan, nan, 3, 3, 7, 3, 7, 7, 3, 7});
    // (1, 1) lies between the loops and (5, 5) in the hole. (3, 5) is on the hole's edge from (3,
    // 7) back to (3, 3), which no row spells out, so it counts only because each loop closes
    // itself.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(3, {1, 1, 5, 5, 3, 5}), frame, Value::scalar(1)), 3, {1, 0, 1}));
}

TEST(Rectangles, IntersectOne) {
    EXPECT_TRUE(SameMatrix(lcs_rectangle_get_intersect_one(Value::row({0, 0, 10, 10}), Value::row({5, 5, 20, 20})), 1,
                           {5, 5, 10, 10}));
    // Sharing just the edge x = 10 leaves no width, which counts as no intersection.
    EXPECT_TRUE(lcs_rectangle_get_intersect_one(Value::row({0, 0, 10, 10}), Value::row({10, 0, 20, 10})).dims() ==
                Dims(0, 0));
    EXPECT_TRUE(lcs_rectangle_get_intersect_one(Value::row({0, 0, 10, 10}), Value::row({2, 20, 4, 30})).empty());
    EXPECT_TRUE(SameMatrix(lcs_rectangle_get_intersect_one(Value::col({0, 0, 10, 10}), Value::row({2, 3, 4, 5})), 1,
                           {2, 3, 4, 5}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN lower x bound gives way to the other rectangle's 2, rather than spreading into the
    // result.
    EXPECT_TRUE(SameMatrix(lcs_rectangle_get_intersect_one(Value::row({nan, 0, 10, 10}), Value::row({2, 3, 4, 5})), 1,
                           {2, 3, 4, 5}));
}

TEST(AngleDistances, ClientsByAps) {
    // The first argument holds the AP, the second the clients, and angles point from AP to client.
    // The second client is 10 away horizontally and 10 lower, hence -atan(1); the third is
    // straight overhead, where azimuth is 0 by convention.
    const auto r = get_angle_distances(M(1, {0, 0, 10}), M(3, {10, 0, 10, 0, 10, 0, 0, 0, 20}));
    EXPECT_TRUE(SameMatrix(r.azimuth_rad, 3, {0, M_PI / 2, 0}));
    EXPECT_TRUE(SameMatrix(r.elevation_rad, 3, {0, -std::atan(1.0), M_PI / 2}));
    EXPECT_TRUE(SameMatrix(r.distance_ft, 3, {10, std::sqrt(200.0), 10}));
    // Rows are clients, columns APs.
    const auto two = get_angle_distances(M(2, {0, 0, 0, 5, 0, 0}), M(1, {0, 5, 0}));
    EXPECT_EQ(two.distance_ft.dims(), Dims(1, 2));
    EXPECT_DOUBLE_EQ(two.distance_ft.number_at(1), std::sqrt(50.0));
    // An empty side keeps the other side's count in the shape: no clients for two APs is 0 by 2,
    // and the reverse is 2 by 0.
    EXPECT_EQ(get_angle_distances(M(2, {0, 0, 0, 1, 1, 1}), Value::zeros(0, 3)).azimuth_rad.dims(), Dims(0, 2));
    EXPECT_EQ(get_angle_distances(Value::zeros(0, 3), M(2, {0, 0, 0, 1, 1, 1})).elevation_rad.dims(), Dims(2, 0));
}

}  // namespace
}  // namespace halqon::geometry
