#include <gtest/gtest.h>

#include <cmath>

#include "planning/get_ap_interior.hpp"
#include "planning/layout_floors.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using testing::expect_near_list;
using testing::rectangle_ring;

TEST(ApPlace, RowsAndOrder) {
    expect_near_list(ap_place({0, 0, 100, 60}, 3, 2), {{0, 12}, {20, 48}, {40, 12}, {60, 48}, {80, 12}, {100, 48}},
                     1e-12, "[3 2]");
    const LatticeAxes a = ap_place_axes({0, 0, 100, 60}, 3, 2);
    EXPECT_NEAR(a.y_axis[1] - a.y_axis[0], 36, 1e-12);
    expect_near_list(ap_place({0, 0, 100, 20}, 3, 1), {{100.0 / 6, 10}, {50, 10}, {500.0 / 6, 10}}, 1e-12, "[3 1]");
    EXPECT_TRUE(ap_place_axes({0, 0, 100, 20}, 3, 1).x_axis_right.empty());
    EXPECT_EQ(ap_place({0, 0, 100, 20}, 1, 1), (PointList{{50, 10}}));
    // One AP per row: odd rows on the left edge, even rows on the right.
    const PointList column = ap_place({0, 0, 10, 100}, 1, 3);
    EXPECT_EQ(column[0].x, 0);
    EXPECT_EQ(column[1].x, 10);
    EXPECT_EQ(column[2].x, 0);
}

TEST(GetApInterior, InitialCountAndCandidates) {
    const Outline box_100_60(rectangle_ring(0, 0, 100, 60));
    const LatticeFrame f = lattice_frame(box_100_60, 30, 0);
    EXPECT_EQ(f.nx, 3);
    EXPECT_EQ(f.ny, 2);
    // At R = 30: the candidate with the fewest APs that covers and holds the
    // minimum; on equal counts the one visited first ([nx-1 ny] before
    // [nx ny-1]); the initial count when none does, whatever it covers.
    struct Case {
        double width, height, ap_min_num;
        std::size_t nx, ny;
    };
    for (const Case& c : {Case{100, 60, 1, 3, 2}, Case{100, 60, 1000, 3, 2}, Case{40, 40, 1, 1, 1},
                          Case{40, 40, 2, 2, 1}, Case{40, 40, 3, 2, 2}, Case{40, 40, 5, 2, 2}, Case{45, 40, 1, 2, 1},
                          Case{80, 75, 1, 2, 3}, Case{80, 75, 6.5, 3, 3}}) {
        const PointList got = get_ap_interior({}, Outline(rectangle_ring(0, 0, c.width, c.height)), c.ap_min_num, 30,
                                              0, true);
        EXPECT_EQ(got, ap_place({0, 0, c.width, c.height}, c.nx, c.ny))
            << c.width << " x " << c.height << " minimum " << c.ap_min_num;
    }
}

TEST(GetApInterior, ATallBoxIsLaidAlongItsLongerSide) {
    const PointList wide = get_ap_interior({}, Outline(rectangle_ring(0, 0, 100, 60)), 1, 30, 0, true);
    const PointList tall = get_ap_interior({}, Outline(rectangle_ring(0, 0, 60, 100)), 1, 30, 0, true);
    ASSERT_EQ(tall.size(), wide.size());
    for (std::size_t i = 0; i < tall.size(); ++i) EXPECT_EQ(tall[i], (PointXY{wide[i].y, wide[i].x}));
    // A square is not exchanged; a box 1 ft taller than wide is.
    EXPECT_FALSE(lattice_frame(Outline(rectangle_ring(0, 0, 80, 80)), 30, 0).is_swapped);
    EXPECT_TRUE(lattice_frame(Outline(rectangle_ring(0, 0, 80, 81)), 30, 0).is_swapped);
}

TEST(GetApInterior, LocationModeSmallBoxAndInset) {
    // A side of exactly R lays nothing, on a rectangle and through the trim of
    // a floor that is not one.
    EXPECT_TRUE(get_ap_interior({}, Outline(rectangle_ring(0, 0, 200, 30)), 1, 30, 1, true).empty());
    EXPECT_TRUE(get_ap_interior({}, Outline(testing::l_ring()), 1, 100, 1, false).empty());
    // Mode 2 lays a lattice there.
    EXPECT_FALSE(get_ap_interior({}, Outline(rectangle_ring(0, 0, 200, 30)), 1, 30, 2, true).empty());
    // Every AP stands at least R/2 inside each side.
    const PointList inset = get_ap_interior({}, Outline(rectangle_ring(0, 0, 300, 120)), 1, 30, 1, true);
    ASSERT_FALSE(inset.empty());
    for (PointXY p : inset) {
        EXPECT_GE(p.x, 15 - 1e-9);
        EXPECT_LE(p.x, 285 + 1e-9);
        EXPECT_GE(p.y, 15 - 1e-9);
        EXPECT_LE(p.y, 105 + 1e-9);
    }
    const LatticeFrame f = lattice_frame(Outline(rectangle_ring(0, 0, 300, 40)), 30, 1);
    // The inset would cross the middle of the 40 ft side: it stops there.
    EXPECT_EQ(f.extent.ymin, 15);
    EXPECT_EQ(f.extent.ymax, 25);
}

TEST(GetApInterior, FloorsThatAreNotRectanglesAreTrimmed) {
    const Outline floor(testing::l_ring());
    const PointList aps = get_ap_interior({}, floor, 1, 30, 0, false);
    ASSERT_FALSE(aps.empty());
    for (PointXY p : aps) EXPECT_TRUE(floor.contains(p)) << p.x << " " << p.y;
}

TEST(GetApInterior, AHugeLatticeFailsBeforeItIsLaid) {
    try {
        get_ap_interior({}, Outline(rectangle_ring(0, 0, 1e6, 1e6)), 1, 1, 0, true);
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "perimeter_get_ap_plan_impl07:system");
    }
}

}  // namespace
}  // namespace halqon::planning
