#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "common/parameter_override.hpp"
#include "planning/ap_delete_redundant_ap.hpp"
#include "planning/get_ap_interior.hpp"
#include "planning/layout_floors.hpp"
#include "planning/trim_border.hpp"
#include "runtime/scalar_math.hpp"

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

// The pass loop as it ran before decisions were kept between passes: every
// candidate judged afresh each pass.
PointList prune_afresh(const PointList& interior_in, const PointList& lm, const Outline& floor, double r,
                       std::size_t& passes) {
    PointList interior = interior_in;
    passes = 0;
    for (bool all_deleted = false; !all_deleted; ++passes) {
        RedundantApRemoval pass = ap_delete_redundant_ap(interior, ap_is_redundant(interior, lm, floor, r), r);
        all_deleted = pass.all_deleted;
        interior = std::move(pass.ap_interior_xy_ft);
    }
    return interior;
}

// Trimmed lattices on random star-shaped floors, some with local-mode APs on
// the outline: the kept decisions give the APs of judging afresh, bit for bit.
TEST(RedundantAp, KeptDecisionsGiveThePruningOfJudgingAfresh) {
    std::mt19937 rng(3901);
    std::uniform_real_distribution<double> u(0, 1);
    std::size_t several_passes = 0, removed = 0;
    for (int c = 0; c < 40; ++c) {
        const int corners = 5 + c % 9;
        const double size = 60 + 140 * u(rng);
        PointList ring;
        for (int k = corners - 1; k >= 0; --k) {
            const double a = runtime::kTwoPi * (k + 0.2 + 0.6 * u(rng)) / corners, rho = size * (0.5 + 0.5 * u(rng));
            ring.push_back({rho * std::cos(a), rho * std::sin(a)});
        }
        ring.push_back(ring.front());
        const Outline floor(ring);
        const double r = size * (0.12 + 0.2 * u(rng));
        const LatticeFrame f = lattice_frame(floor, r, 0);
        PointList lattice = ap_place(f.extent, static_cast<std::size_t>(f.nx), static_cast<std::size_t>(f.ny));
        if (f.is_swapped)
            for (PointXY& p : lattice) std::swap(p.x, p.y);
        const PointList interior = trim_border(lattice, floor, r, 0);
        PointList lm;
        if (c % 2) lm.assign(ring.begin(), ring.end() - 1);

        std::size_t passes = 0;
        const PointList want = prune_afresh(interior, lm, floor, r, passes);
        const PointList got = ap_delete_redundant_ap_all(interior, lm, floor, r);
        ASSERT_EQ(got.size(), want.size()) << c;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].x), std::bit_cast<std::uint64_t>(want[i].x)) << c;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].y), std::bit_cast<std::uint64_t>(want[i].y)) << c;
        }
        several_passes += passes >= 2;
        removed += interior.size() - got.size();
    }
    // The table reaches passes that judge again what earlier passes judged.
    EXPECT_GT(several_passes, 5u);
    EXPECT_GT(removed, 40u);
}

}  // namespace
}  // namespace halqon::planning
