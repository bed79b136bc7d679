#include <gtest/gtest.h>

#include <cmath>

#include "planning/layout_floors.hpp"
#include "planning/trim_border.hpp"

namespace halqon::planning {
namespace {

using testing::expect_near_list;

TEST(TrimBorder, OutsideApsWhoseRegionMeetsTheFloorMoveJustInside) {
    const Outline floor(testing::l_ring());
    const PointList out = trim_border({{30, 30}, {70, 30}, {30, 70}, {70, 70}}, floor, 40, 0);
    ASSERT_EQ(out.size(), 4u);
    expect_near_list(out, {{30, 30}, {70, 30}, {30, 70}, {59.999, 70}}, 1e-12, "L");
    EXPECT_EQ(out[3].y, 70);
    // Mode 2 takes the same rule.
    EXPECT_EQ(trim_border({{30, 30}, {70, 30}, {30, 70}, {70, 70}}, floor, 40, 2), out);
}

TEST(TrimBorder, InsideFirstThenMovedAndOutsideDropped) {
    const Outline floor(testing::l_ring());
    const PointList lattice{{95, 95}, {30, 30}, {75, 70}, {70, 75}, {30, 70}, {60, 80}};
    const PointList out = trim_border(lattice, floor, 40, 0);
    // (60, 80) lies on the outline and stays; (95, 95) is cut off by (75, 70)
    // and (70, 75) and goes; those two move, in lattice order, after the inside APs.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], (PointXY{30, 30}));
    EXPECT_EQ(out[1], (PointXY{30, 70}));
    EXPECT_EQ(out[2], (PointXY{60, 80}));
    EXPECT_NEAR(out[3].y, 59.999, 1e-12);
    EXPECT_NEAR(out[4].x, 59.999, 1e-12);
}

TEST(TrimBorder, LocationRuleKeepsStrictlyInsideApsUnmoved) {
    const Outline floor(testing::l_ring());
    EXPECT_EQ(trim_border({{60, 80}, {59, 80}, {0, 0}, {30, 50}, {70, 70}}, floor, 40, 1),
              (PointList{{59, 80}, {30, 50}}));
    EXPECT_TRUE(trim_border({}, floor, 40, 1).empty());
    // Closer to an edge than 1e-10 R has probes outside.
    EXPECT_TRUE(trim_border({{1e-12, 50}}, floor, 40, 1).empty());
    EXPECT_EQ(trim_border({{1e-6, 50}}, floor, 40, 1).size(), 1u);
}

TEST(TrimBorder, SnapOntoTheOutline) {
    const Outline floor(testing::l_ring());
    // Through a convex corner the AP moves along the line from it through the corner.
    const PointXY p = snap_to_perimeter({110, 70}, floor);
    EXPECT_NEAR(p.x, 100 - 0.001 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(p.y, 60 - 0.001 / std::sqrt(2.0), 1e-12);
    // A point on the outline has no direction: it stays on its closest point.
    EXPECT_EQ(snap_to_perimeter({60, 80}, floor), (PointXY{60, 80}));
    EXPECT_EQ(snap_to_perimeter({0, 0}, floor), (PointXY{0, 0}));
}

}  // namespace
}  // namespace halqon::planning
