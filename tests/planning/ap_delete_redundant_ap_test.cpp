#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/parameter_override.hpp"
#include "planning/ap_delete_redundant_ap.hpp"
#include "planning/layout_floors.hpp"

namespace halqon::planning {
namespace {

using Flags = std::vector<std::uint8_t>;
using halqon::testing::ParameterOverride;
using testing::rectangle_ring;

// Runs the pass loop with the debug lines captured.
std::string pruning_output(const PointList& interior, const PointList& lm, const Outline& floor, double r,
                           PointList& result) {
    const ParameterOverride verbose("verbosity_level", runtime::Value::scalar(3));
    ::testing::internal::CaptureStdout();
    result = ap_delete_redundant_ap_all(interior, lm, floor, r);
    return ::testing::internal::GetCapturedStdout();
}

TEST(RedundantAp, NoCandidateMeansOnePassAndNoChange) {
    const Outline floor(rectangle_ring(0, 0, 1000, 1000));
    const PointList interior{{500, 500}, {520, 500}, {500, 530}};
    PointList result;
    EXPECT_EQ(pruning_output(interior, {}, floor, 10, result), "Number of redundant APs deleted = 0\n");
    EXPECT_EQ(result, interior);
    EXPECT_EQ(pruning_output({}, {}, floor, 10, result), "Number of redundant APs deleted = 0\n");
    EXPECT_TRUE(result.empty());
}

TEST(RedundantAp, NeighboursMustReachWhatTheyTakeOverWithinR) {
    // In a corridor, the region of (40, 10) alone takes over the corners (0, 0)
    // and (0, 20) of the region of (10, 10), sqrt(1700) ft away.
    const Outline floor(rectangle_ring(0, 0, 100, 20));
    const PointList interior{{10, 10}, {40, 10}};
    const double reach = std::sqrt(40.0 * 40 + 10 * 10);
    EXPECT_EQ(ap_is_redundant(interior, {}, floor, reach), (Flags{1, 0}));  // exactly R is served
    EXPECT_EQ(ap_is_redundant(interior, {}, floor, reach * (1 - 1e-12)), (Flags{0, 0}));
    // One AP near the outline has no neighbour and stays.
    EXPECT_EQ(ap_is_redundant({{10, 10}}, {}, floor, 100), (Flags{0}));
    // An AP farther than 2R from the outline is no candidate.
    EXPECT_EQ(point_is_near_perimeter({{50, 10}, {50, 25}, {50, 50}}, Outline(rectangle_ring(0, 0, 100, 100)), 25),
              (Flags{1, 1, 0}));

    PointList result;
    // The pass removed all it flagged: the loop ends.
    EXPECT_EQ(pruning_output(interior, {}, floor, reach, result), "Number of redundant APs deleted = 1\n");
    EXPECT_EQ(result, (PointList{{40, 10}}));
}

TEST(RedundantAp, AnApWhoseRegionMissesTheFloorIsFlagged) {
    const Outline floor(rectangle_ring(0, 0, 10, 10));
    // (30, 5) is cut off from the floor by (12, 5), its neighbour.
    EXPECT_EQ(ap_is_redundant({{30, 5}, {12, 5}}, {}, floor, 20), (Flags{1, 0}));
}

TEST(RedundantAp, LocalModeApsTakeOverAndStay) {
    const Outline floor(rectangle_ring(0, 0, 100, 20));
    const PointList lm{{0, 0}, {0, 20}, {30, 0}, {30, 20}};
    PointList result;
    pruning_output({{10, 10}}, lm, floor, 20, result);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(ap_is_redundant({{10, 10}}, lm, floor, 10), (Flags{0}));
}

TEST(RedundantAp, RemovedApsOfOnePassStandMoreThan2RApart) {
    const PointList interior{{0, 0}, {20, 0}, {40.000001, 0}, {60, 0}};
    RedundantApRemoval pass = ap_delete_redundant_ap(interior, {1, 1, 1, 1}, 10);
    EXPECT_FALSE(pass.all_deleted);
    EXPECT_EQ(pass.ap_interior_xy_ft, (PointList{{20, 0}, {60, 0}}));
    pass = ap_delete_redundant_ap(interior, {0, 1, 0, 1}, 10);
    EXPECT_TRUE(pass.all_deleted);
    EXPECT_EQ(pass.ap_interior_xy_ft, (PointList{{0, 0}, {40.000001, 0}}));
    pass = ap_delete_redundant_ap(interior, {0, 0, 0, 0}, 10);
    EXPECT_TRUE(pass.all_deleted);
    EXPECT_EQ(pass.ap_interior_xy_ft, interior);
}

TEST(RedundantAp, OfTwoFlaggedApsWithin2ROnlyOneGoesAndTheOtherIsJudgedAgain) {
    const Outline floor(rectangle_ring(0, 0, 200, 20));
    const PointList interior{{10, 10}, {25, 10}, {60, 10}, {100, 10}};
    EXPECT_EQ(ap_is_redundant(interior, {}, floor, 30), (Flags{1, 1, 0, 0}));
    PointList result;
    // The count of a pass is of its flags, not of its removals.
    EXPECT_EQ(pruning_output(interior, {}, floor, 30, result),
              "Number of redundant APs deleted = 2\nNumber of redundant APs deleted = 0\n");
    EXPECT_EQ(result, (PointList{{25, 10}, {60, 10}, {100, 10}}));
}

}  // namespace
}  // namespace halqon::planning
