#include <gtest/gtest.h>

#include <cmath>

#include "planning/get_ap_perimeter.hpp"
#include "planning/layout_floors.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using testing::expect_near_list;
using testing::rectangle_ring;

TEST(GetApPerimeter, LocalModeOnEveryVertexAndAlongEveryEdge) {
    const Outline floor(rectangle_ring(0, 0, 100, 60));
    const PerimeterAps aps = get_ap_perimeter(floor, 20, 1, 1.5);
    EXPECT_TRUE(aps.ap_mm_xy_ft.empty());
    expect_near_list(aps.ap_lm_xy_ft,
                     {{0.001, 30}, {0, 60}, {33.333, 59.999}, {66.667, 59.999}, {100, 60}, {99.999, 30}, {100, 0},
                      {66.667, 0.001}, {33.333, 0.001}, {0, 0}},
                     5e-4, "mode 1");
    // Vertices exactly; between-APs exactly 0.001 ft inside.
    EXPECT_EQ(aps.ap_lm_xy_ft[1], (PointXY{0, 60}));
    EXPECT_EQ(aps.ap_lm_xy_ft.back(), (PointXY{0, 0}));
    EXPECT_NEAR(aps.ap_lm_xy_ft[0].x, 0.001, 1e-15);
}

TEST(GetApPerimeter, MonitorModeOnHullCornersAndSpacedSides) {
    const Outline floor(rectangle_ring(0, 0, 200, 100));
    const PerimeterAps aps = get_ap_perimeter(floor, 20, 2, 1.5);
    EXPECT_TRUE(aps.ap_lm_xy_ft.empty());
    // Corners counterclockwise from the lowest x, then the side APs in walk order,
    // each 0.001 ft inside its side or on it.
    expect_near_list(aps.ap_mm_xy_ft,
                     {{0, 0}, {200, 0}, {200, 100}, {0, 100}, {66.667, 100}, {133.333, 100}, {133.333, 0},
                      {66.667, 0}},
                     2e-3, "mode 2");
}

TEST(GetApPerimeter, OtherModesPlaceNothing) {
    const Outline floor(rectangle_ring(0, 0, 100, 60));
    for (int mode : {0, 3, -1}) {
        const PerimeterAps aps = get_ap_perimeter(floor, 20, mode, 1.5);
        EXPECT_TRUE(aps.ap_lm_xy_ft.empty() && aps.ap_mm_xy_ft.empty()) << mode;
        EXPECT_EQ(perimeter_walk(floor, 20, mode, 1.5).ap_count, 0) << mode;
    }
}

TEST(GetApPerimeter, EdgesOfExactlyOneAndTwoSpacings) {
    const double r = 20, s = std::sqrt(3.0) * r;
    // Mode 1: sides of exactly S get nothing between their ends, of exactly 2S
    // one AP at the middle, of just over 2S two.
    struct Case {
        double width;
        std::size_t between_bottom;
    };
    for (const Case& c : {Case{2 * s, 1}, Case{2 * s * (1 + 1e-12), 2}, Case{s, 0}}) {
        const Outline floor(rectangle_ring(0, 0, c.width, s));
        const PointList aps = get_ap_perimeter(floor, r, 1, 1.5).ap_lm_xy_ft;
        EXPECT_EQ(aps.size(), 4 + 2 * c.between_bottom) << c.width;
        EXPECT_EQ(perimeter_walk(floor, r, 1, 1.5).ap_count, static_cast<double>(aps.size()));
    }
    // Mode 2 (spacing 1.5 S): a side of exactly 2 * 1.5 S gets its middle AP, a
    // shorter one none.
    const double sm = s * 1.5;
    const PointList ring = rectangle_ring(0, 0, 2 * sm, sm * 1.99);
    const PointList mm = get_ap_perimeter(Outline(ring), r, 2, 1.5).ap_mm_xy_ft;
    ASSERT_EQ(mm.size(), 6u);
    EXPECT_NEAR(mm[4].x, sm, 2e-3);
    EXPECT_NEAR(mm[5].x, sm, 2e-3);
}

TEST(GetApPerimeter, MonitorModeSnapsAcrossANotchAndKeepsClearOfCorners) {
    // A shallow notch in the top side falls within the simplification tolerance,
    // so the simplified top edge cuts across it; its APs move onto the outline.
    const PointList ring{{0, 0}, {0, 100}, {140, 100}, {140, 95}, {160, 95}, {160, 100}, {300, 100}, {300, 0}, {0, 0}};
    const Outline floor(ring);
    const PerimeterAps aps = get_ap_perimeter(floor, 20, 2, 1.5);
    const double sm = std::sqrt(3.0) * 20 * 1.5;
    ASSERT_GE(aps.ap_mm_xy_ft.size(), 4u);
    for (std::size_t i = 4; i < aps.ap_mm_xy_ft.size(); ++i) {
        const PointXY p = aps.ap_mm_xy_ft[i];
        EXPECT_TRUE(floor.contains(p)) << i;
        for (std::size_t c = 0; c < 4; ++c) EXPECT_GE(point_distance(p, aps.ap_mm_xy_ft[c]), 0.99 * sm) << i;
    }
    // The simplified top edges run below the true top side; their APs stand on it.
    std::size_t on_top = 0;
    for (std::size_t i = 4; i < aps.ap_mm_xy_ft.size(); ++i) on_top += aps.ap_mm_xy_ft[i].y == 100;
    EXPECT_EQ(on_top, 3u);
}

TEST(GetApPerimeter, ACollapsedSimplificationUsesTheOutline) {
    // A corridor 20 ft wide, at a tolerance of 52 ft: both halves of the ring
    // reduce to their ends. The outline's corners and sides carry the APs.
    const PointList ring{{0, 20}, {300, 20}, {300, 0}, {0, 0}, {0, 20}};
    const Outline floor(ring);
    const PerimeterWalk walk = perimeter_walk(floor, 40, 2, 1.5);
    EXPECT_EQ(walk.ring, ring);
    const PointList mm = place_perimeter_walk(walk, floor).ap_mm_xy_ft;
    expect_near_list(mm, {{0, 0}, {300, 0}, {300, 20}, {0, 20}, {150, 20}, {150, 0}}, 2e-3, "corridor");
}

TEST(GetApPerimeter, TooManyApsFailBeforeAnyIsPlaced) {
    const Outline floor(rectangle_ring(0, 0, 1e6, 1e6));
    try {
        get_ap_perimeter(floor, 1, 1, 1.5);
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "perimeter_get_ap_plan_impl07:system");
        EXPECT_EQ(std::string(e.what()),
                  "Unexpected cell_radius_max_ft: expected a radius that lays at most 12000 APs; observed "
                  "double[1,1] = [1]");
    }
}

}  // namespace
}  // namespace halqon::planning
