#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "common/parameter_override.hpp"
#include "geometry/inpolygon_safe.hpp"
#include "geometry/point_segment_rectangle.hpp"
#include "planning/ap_delete_redundant_ap.hpp"
#include "planning/get_ap_interior.hpp"
#include "planning/layout_floors.hpp"
#include "planning/random_floors.hpp"
#include "planning/trim_border.hpp"
#include "planning/voronoi_cells.hpp"
#include "planning/voronoi_distance.hpp"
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

// The test as written before any shortcut: every neighbour's region clipped,
// and every vertex of it tried against c's region, on or within 100 epsilon of
// its edges counting as in it. kept counts the candidates a neighbour keeps,
// settled those of them that some neighbour's region keeps by a vertex the
// shortcut can show without clipping; showing one for a candidate that no
// neighbour keeps is a fault.
Flags redundant_by_every_region(const PointList& interior, const PointList& lm, const Outline& outline, double r,
                                std::size_t& kept, std::size_t& settled) {
    Flags flags(interior.size(), 0);
    const Flags candidate = point_is_near_perimeter(interior, outline, 2 * r);
    PointList ap_xy = interior;
    ap_xy.insert(ap_xy.end(), lm.begin(), lm.end());
    const auto neighbor_list = ap_compute_neighbor_list(interior.size(), ap_xy, r);
    for (std::size_t c = 0; c < interior.size(); ++c) {
        if (!candidate[c] || neighbor_list[c].empty()) continue;
        const std::vector<std::size_t>& nb = neighbor_list[c];
        PointList without_c, with_c{ap_xy[c]};
        for (std::size_t k : nb) without_c.push_back(ap_xy[k]);
        with_c.insert(with_c.end(), without_c.begin(), without_c.end());
        const PointList own = voronoi_distance(with_c, outline).intersect_xy_ft;
        std::vector<double> ox, oy;
        for (PointXY p : own) {
            ox.push_back(p.x);
            oy.push_back(p.y);
        }
        const geometry::PointInPolygon exact(ox, oy);
        const auto in_own = [&](PointXY p) {
            if (own.empty()) return false;
            if (exact.contains(p.x, p.y)) return true;
            const geometry::ClosestPoint q = geometry::closest_point_on_chain(p.x, p.y, ox, oy);
            return q.found && q.distance < 100 * std::numeric_limits<double>::epsilon();
        };
        const std::vector<PointList> regions = voronoi_vertex(without_c, outline);
        bool redundant = true;
        for (std::size_t k = 0; k < nb.size() && redundant; ++k) {
            double distance_max = std::numeric_limits<double>::quiet_NaN();
            for (PointXY v : regions[k])
                if (in_own(v)) distance_max = runtime::max_skip_nan(distance_max, point_distance(ap_xy[nb[k]], v));
            if (distance_max > r) redundant = false;
        }
        flags[c] = redundant;
        const VoronoiRegions lazy(without_c, outline);
        bool shown = false;
        for (std::size_t k = 0; k < nb.size() && !shown; ++k) {
            const Flags held = lazy.surely_holds(k, own);
            for (std::size_t i = 0; i < own.size() && !shown; ++i)
                shown = held[i] && in_own(own[i]) && point_distance(ap_xy[nb[k]], own[i]) > r;
        }
        EXPECT_FALSE(shown && redundant) << "a vertex shown for a candidate no neighbour keeps, AP " << c;
        kept += !redundant;
        settled += shown;
    }
    return flags;
}

TEST(RedundantAp, SameFlagsAsClippingEveryRegion) {
    std::size_t kept = 0, settled = 0;
    for (std::uint32_t seed = 1; seed <= 32; ++seed) {
        testing::Draw d(seed);
        const Outline outline(testing::validated(testing::random_floor(d, seed)));
        const PointList sites = testing::sites_for(d, outline);
        // Interior APs on the lattice part of the sites, landmarks on some outline vertices.
        PointList interior, lm;
        for (PointXY p : sites) (outline.contains(p) && d.unit() < 0.8 ? interior : lm).push_back(p);
        if (lm.size() > 40) lm.resize(40);
        double xmin = sites[0].x, xmax = xmin;
        for (PointXY p : sites) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
        }
        for (int t = 0; t < 2; ++t) {
            const double r = (xmax - xmin) * d.in(0.05, 0.4);
            const Flags want = redundant_by_every_region(interior, lm, outline, r, kept, settled);
            ASSERT_EQ(ap_is_redundant(interior, lm, outline, r), want) << "floor seed " << seed << ", radius " << r;
        }
    }
    // The shortcut must decide some of them, or this compares the full test with itself.
    EXPECT_GT(settled * 20, kept) << settled << " of " << kept;
}

}  // namespace
}  // namespace halqon::planning
