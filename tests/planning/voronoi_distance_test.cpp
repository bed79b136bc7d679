#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "planning/voronoi_distance.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

Outline rectangle(double x0, double y0, double x1, double y1) {
    return Outline({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
}

// A U whose notch, x in (30, 70) above y = 30, is not floor.
Outline u_floor() {
    return Outline({{0, 0}, {0, 100}, {30, 100}, {30, 30}, {70, 30}, {70, 100}, {100, 100}, {100, 0}, {0, 0}});
}

// An L whose notch is x > 60, y > 60.
Outline l_floor() { return Outline({{0, 0}, {0, 100}, {60, 100}, {60, 60}, {100, 60}, {100, 0}, {0, 0}}); }

bool holds_corner(const PointList& xy, PointXY p) { return std::find(xy.begin(), xy.end(), p) != xy.end(); }

TEST(VoronoiDistance, LoneAndPairedApsOnARectangle) {
    const Outline floor = rectangle(0, 0, 100, 80);
    VoronoiDistance d = voronoi_distance({{50, 40}}, floor);
    ASSERT_EQ(d.intersect_xy_ft.size(), 4u);
    for (PointXY corner : {PointXY{0, 0}, PointXY{0, 80}, PointXY{100, 80}, PointXY{100, 0}})
        EXPECT_TRUE(holds_corner(d.intersect_xy_ft, corner));
    EXPECT_NEAR(*d.half_distance_max, 64.03, 0.005);
    EXPECT_EQ(*d.half_distance_max, std::sqrt(50.0 * 50 + 40 * 40));

    d = voronoi_distance({{25, 40}, {75, 40}}, floor);
    ASSERT_EQ(d.half_distance_list.size(), 4u);
    for (double h : d.half_distance_list) EXPECT_NEAR(h, std::sqrt(25.0 * 25 + 40 * 40), 1e-9);
    EXPECT_NEAR(*d.half_distance_max, 47.17, 0.005);

    // Negative coordinates, a lone AP at the origin and one just beside it.
    d = voronoi_distance({{-300, -200}, {-100, -200}}, rectangle(-500, -400, -1, -1));
    EXPECT_EQ(*d.half_distance_max, std::sqrt(200.0 * 200 + 200 * 200));
    for (PointXY ap : {PointXY{0, 0}, PointXY{0.05, 0}}) {
        d = voronoi_distance({ap}, rectangle(-40, -40, 40, 40));
        EXPECT_EQ(d.intersect_xy_ft.size(), 4u);
        EXPECT_NEAR(*d.half_distance_max, std::sqrt(40.0 * 40 + 40 * 40), 0.06);
    }
}

TEST(VoronoiDistance, TheContourThatHoldsTheAp) {
    // Above y = 45 the region falls apart into the two arms of the U; each AP
    // keeps its own arm, whichever the clipper lists first.
    for (double x : {15.0, 85.0}) {
        const VoronoiDistance d = voronoi_distance({{x, 80}, {x, 10}}, u_floor());
        ASSERT_EQ(d.intersect_xy_ft.size(), 4u) << x;
        EXPECT_TRUE(std::none_of(d.intersect_xy_ft.begin(), d.intersect_xy_ft.end(), is_separator));
        for (PointXY p : d.intersect_xy_ft) EXPECT_EQ(x < 50, p.x <= 30) << x;
        EXPECT_EQ(*d.half_distance_max, std::sqrt(15.0 * 15 + 35 * 35));
    }
    // An AP on the inner edge of an arm counts as inside it.
    VoronoiDistance d = voronoi_distance({{30, 80}, {30, 10}}, u_floor());
    ASSERT_EQ(d.intersect_xy_ft.size(), 4u);
    for (PointXY p : d.intersect_xy_ft) EXPECT_LE(p.x, 30);
    // An L floor: the half-plane x + y >= 140 leaves a triangle at the end of each
    // arm; both APs share that region, so one of them sits in the second contour.
    for (PointXY ap : {PointXY{55, 95}, PointXY{95, 55}}) {
        d = voronoi_distance({ap, {ap.x - 10, ap.y - 10}}, l_floor());
        ASSERT_EQ(d.intersect_xy_ft.size(), 3u) << ap.x;
        for (PointXY p : d.intersect_xy_ft) EXPECT_EQ(ap.x < 60, p.x <= 60) << ap.x;
        EXPECT_NEAR(*d.half_distance_max, std::sqrt(250.0), 1e-9);
    }
}

TEST(VoronoiDistance, NoContourHoldsTheApOrNoneMeetsTheFloor) {
    // An AP above the notch: both arms come back, with the separator row, whose
    // distance is NaN and skipped by the largest.
    VoronoiDistance d = voronoi_distance({{50, 80}, {50, 10}}, u_floor());
    ASSERT_EQ(d.intersect_xy_ft.size(), 9u);
    ASSERT_EQ(d.half_distance_list.size(), 9u);
    EXPECT_EQ(std::count_if(d.half_distance_list.begin(), d.half_distance_list.end(), [](double h) { return std::isnan(h); }), 1);
    EXPECT_EQ(*d.half_distance_max, std::sqrt(50.0 * 50 + 35 * 35));
    // An AP outside the floor with a single clipped contour keeps it.
    d = voronoi_distance({{120, 40}, {50, 40}}, rectangle(0, 0, 100, 80));
    EXPECT_EQ(d.intersect_xy_ft.size(), 4u);
    // A region that misses the floor: all empty.
    d = voronoi_distance({{500, 500}, {50, 40}}, rectangle(0, 0, 100, 80));
    EXPECT_TRUE(d.intersect_xy_ft.empty());
    EXPECT_TRUE(d.half_distance_list.empty());
    EXPECT_FALSE(d.half_distance_max.has_value());
    try {
        voronoi_distance({}, rectangle(0, 0, 1, 1));
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "runtime_index01:system");
    }
}

}  // namespace
}  // namespace halqon::planning
