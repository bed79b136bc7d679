/*
 * Pins down the distance, angle and area helpers with small inputs worked out by hand, many built
 * on 3-4-5 triangles so that doubles can be compared exactly. The cases concentrate on the edges
 * callers depend on: segments of no length, open chains, ties, empty lists, NaN coordinates and
 * mismatched list sizes. The largest distance is also compared with a brute-force search over
 * random points. The tests share only the constant for pi and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/point_segment_rectangle.hpp"
#include "planning/planar_geometry.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(PlanarGeometry, DistancesToSegmentsAndChains) {
    struct Case {
        PointXY p, a, b, closest;
        double distance;
    };
    const Case cases[] = {
        {{5, 5}, {0, 0}, {10, 0}, {5, 0}, 5},    // inside the segment
        {{-3, 4}, {0, 0}, {10, 0}, {0, 0}, 5},   // before its start
        {{14, 3}, {0, 0}, {10, 0}, {10, 0}, 5},  // past its end
        {{2, 5}, {2, 2}, {2, 2}, {2, 2}, 3},     // no length: its end
    };
    for (const Case& c : cases) {
        const auto r = geometry::closest_point_on_segment(c.p.x, c.p.y, c.a.x, c.a.y, c.b.x, c.b.y);
        EXPECT_EQ(r.x, c.closest.x);
        EXPECT_EQ(r.y, c.closest.y);
        EXPECT_EQ(r.distance, c.distance);
    }
    // No wrap-around: the closing segment of an open chain is not measured.
    const std::vector<double> cx{0, 0, 10}, cy{0, 10, 10};
    // A closing segment from (10, 10) to (0, 0) would pass about 2.83 from (5, 1), so the expected
    // distance of 5 shows that it is left out.
    auto r = geometry::closest_point_on_chain(5, 1, cx, cy);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 1);
    EXPECT_EQ(r.distance, 5);
    // A tie goes to the first segment of the chain.
    r = geometry::closest_point_on_chain(5, 5, std::vector<double>{0, 0, 10}, std::vector<double>{0, 10, 10});
    // The second segment is just as near, at (5, 10).
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 5);
    // One vertex makes no segment, so there is nothing to find.
    EXPECT_FALSE(geometry::closest_point_on_chain(5, 5, std::vector<double>{1}, std::vector<double>{1}).found);
    EXPECT_EQ(point_distance({0, 0}, {3, 4}), 5);
    EXPECT_TRUE(std::isnan(point_distance({std::nan(""), 0}, {3, 4})));
}

TEST(PlanarGeometry, DistanceMatrixAnglesAndAreas) {
    const PointList three{{0, 0}, {3, 4}, {6, 8}}, two{{0, 0}, {0, 1}};
    // Rows follow the first list and columns the second; an empty second list still keeps its
    // three rows.
    const DistanceMatrix m = get_distance_matrix(three, two);
    ASSERT_EQ(m.rows, 3u);
    ASSERT_EQ(m.cols, 2u);
    EXPECT_EQ(m(1, 0), 5);
    EXPECT_EQ(m(2, 1), std::sqrt(36.0 + 49.0));
    const DistanceMatrix none = get_distance_matrix(three, {});
    EXPECT_EQ(none.rows, 3u);
    EXPECT_EQ(none.cols, 0u);

    // Directions: +-pi on the left, -pi/2 below, 0 to itself; one point against a list.
    EXPECT_EQ(point_get_angle_to_point({{0, 0}}, {{-1, 0}, {0, -1}, {0, 0}, {-1, -0.0}}),
              (std::vector<double>{kPi, -kPi / 2, 0, -kPi}));
    // A single target is shared by all the origins, giving one angle per origin, while lists of 3
    // and 2 points cannot be paired and throw.
    EXPECT_EQ(point_get_angle_to_point({{1, 1}, {2, 2}}, {{2, 2}}).size(), 2u);
    EXPECT_THROW(point_get_angle_to_point(three, two), runtime::EngineError);

    // Both area copies: closed clockwise, moved, counterclockwise, open, short.
    const PointList closed{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const PointList moved{{0, 1000}, {0, 1010}, {10, 1010}, {10, 1000}, {0, 1000}};
    const PointList ccw(closed.rbegin(), closed.rend());
    const PointList open(closed.begin(), closed.end() - 1);
    struct Area {
        const PointList* xy;
        double layout, request;
    };
    // The open triangle tells the two functions apart: the area under its top side is 10 * 20 =
    // 200, and the missing side from (10, 20) to (0, 10) takes off 10 * 15 = 150, leaving 50. The
    // open square cannot, because its missing side lies on y = 0.
    const PointList one{{1, 1}}, pair{{0, 0}, {5, 5}}, triangle{{0, 10}, {0, 20}, {10, 20}};
    const Area areas[] = {{&closed, 100, 100}, {&moved, 100, 100}, {&ccw, 100, 100}, {&open, 100, 100},
                          {&triangle, 200, 50}, {&one, 0, 0},       {&pair, 0, 0}};
    for (const Area& a : areas) {
        EXPECT_EQ(polyarea_safe(*a.xy), a.layout);
        EXPECT_EQ(polyarea_safe_closing(*a.xy), a.request);
    }
    try {
        polyarea_safe_closing({});
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "runtime_index01:system");
    }
}

TEST(PlanarGeometry, LargestDistanceAndCornerAngle) {
    EXPECT_FALSE(point_get_distance_max({}).has_value());
    EXPECT_EQ(point_get_distance_max({{4, 4}}), 0);
    EXPECT_EQ(point_get_distance_max({{0, 0}, {1, 1}, {3, 4}, {2, 2}}), 5);
    // A NaN row is skipped as the largest entry of the matrix skips it.
    EXPECT_EQ(point_get_distance_max({{0, 0}, {std::nan(""), 0}, {3, 4}}), 5);
    // With no usable row the result holds NaN, unlike the empty list, which gives no value.
    EXPECT_TRUE(std::isnan(*point_get_distance_max({{std::nan(""), 1}})));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-50, 50);
    for (int trial = 0; trial < 20; ++trial) {
        PointList p;
        for (int i = 0; i < 40; ++i) p.push_back({u(rng), u(rng)});
        // Starting from 0 is enough, since each point is at distance 0 from itself.
        double brute = 0;
        for (PointXY a : p)
            for (PointXY b : p) brute = std::max(brute, point_distance(a, b));
        EXPECT_EQ(point_get_distance_max(p), brute);
    }
    // The corner is the middle argument.
    EXPECT_DOUBLE_EQ(point_get_angle({1, 0}, {0, 0}, {0, 1}), kPi / 2);
    EXPECT_EQ(point_get_angle({1, 0}, {0, 0}, {-1, 0}), kPi);
    EXPECT_EQ(point_get_angle({0, 0}, {0, 0}, {1, 1}), 0);  // a ray of no length
}

}  // namespace
}  // namespace halqon::planning
