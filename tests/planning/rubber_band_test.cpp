#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/parameter_override.hpp"
#include "planning/layout_floors.hpp"
#include "planning/rubber_band.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {
namespace {

using halqon::testing::ParameterOverride;
using testing::rectangle_ring;

// The AP at p followed by the APs of a list; every one of them its neighbour.
struct Around {
    PointList xy;
    NeighborList neighbours;
};
Around around(PointXY p, const PointList& others) {
    Around a{{p}, {{}}};
    for (std::size_t i = 0; i < others.size(); ++i) {
        a.xy.push_back(others[i]);
        a.neighbours[0].push_back(i + 1);
    }
    return a;
}

double metric(const Around& a, const Outline& floor, double r, int mode) {
    return ap_compute_rubber_band_metric(0, a.xy, a.xy, a.neighbours, a.neighbours, floor, r, mode);
}

PointList hexagon(PointXY c, double spacing) {
    PointList six;
    for (int k = 0; k < 6; ++k)
        six.push_back({c.x + spacing * std::cos(k * runtime::kPi / 3), c.y + spacing * std::sin(k * runtime::kPi / 3)});
    return six;
}

TEST(RubberBandMetric, RegularHexagonCostsNothingAndOneNeighbourCloserCosts0373) {
    const double r = 30, s = std::sqrt(3.0) * r;
    const Outline floor(rectangle_ring(-1000, -1000, 1000, 1000));
    const Around hex = around({0, 0}, hexagon({0, 0}, s));
    // Up to the clipper's grid, which moves the clipped cell's corners by about 1e-7 ft.
    for (int mode : {0, 1, 2}) EXPECT_NEAR(metric(hex, floor, r, mode), 0, 1e-5) << mode;
    // One neighbour 2 ft closer at the same angle: distance variance 5/9.
    Around closer = hex;
    closer.xy[1].x -= 2;
    EXPECT_NEAR(metric(closer, floor, r, 1), 0.5 * std::sqrt(5.0 / 9), 1e-5);
    EXPECT_NEAR(metric(closer, floor, r, 1), 0.373, 5e-4);
}

// A scratch that keeps cells gives, move after move, the cost a fresh
// evaluation gives, bit for bit: also where the AP returns to a position it held
// before, or a neighbour moves under it.
TEST(RubberBandMetric, KeptCellsGiveTheCostsOfFreshEvaluations) {
    const double r = 30, s = std::sqrt(3.0) * r;
    const Outline floor({{-70, -60}, {-70, 65}, {40, 80}, {75, -10}, {20, -60}, {-70, -60}});
    Around a = around({1.5, -2}, hexagon({0, 0}, s));
    MetricScratch kept;
    kept.cells.resize(1);
    std::size_t evaluations = 0;
    for (int step = 0; step < 60; ++step) {
        // Wander among a few positions, so that many repeat; now and then move
        // a neighbour instead.
        const int slot = (step * 7) % 5;
        if (step % 11 == 10) {
            a.xy[1 + step % 6].x += 0.25;
        } else {
            a.xy[0] = {1.5 + 0.5 * std::cos(slot), -2 + 0.5 * std::sin(slot)};
        }
        for (int mode : {0, 1}) {
            const double want = ap_compute_rubber_band_metric(0, a.xy, a.xy, a.neighbours, a.neighbours, floor, r, mode);
            const double got =
                ap_compute_rubber_band_metric(0, a.xy, a.xy, a.neighbours, a.neighbours, floor, r, mode, kept);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << step << " " << mode;
            ++evaluations;
        }
    }
    // It did keep cells, and never more than it may.
    EXPECT_FALSE(kept.cells[0].empty());
    EXPECT_LE(kept.cells[0].size(), 10u);
    EXPECT_EQ(evaluations, 120u);
}

TEST(RubberBandMetric, AngularGapsCloseThroughMinusPiAndPi) {
    // Neighbours 10 ft away at -3 and +3 radians; the cell is clipped to a small
    // floor, so only the gaps 6 and 2 pi - 6 count.
    const double r = 10, s = std::sqrt(3.0) * r;
    const Outline floor(rectangle_ring(-1, -1, 1, 1));
    const Around a = around({0, 0}, {{10 * std::cos(-3.0), 10 * std::sin(-3.0)}, {10 * std::cos(3.0), 10 * std::sin(3.0)}});
    EXPECT_NEAR(metric(a, floor, r, 1), 0.5 * 0.4 * s * (6 - runtime::kPi), 1e-9);
    // One neighbour: one gap of 2 pi, nothing to spread.
    EXPECT_EQ(metric(around({0, 0}, {{10, 0}}), floor, r, 2), 0);
}

TEST(RubberBandMetric, CoverageExcessAndOutsidePenalty) {
    const Outline floor(rectangle_ring(-10, -10, 10, 10));
    const double corner = point_distance({0, 0}, {10, 10});
    const Around alone = around({0, 0}, {});
    EXPECT_EQ(metric(alone, floor, corner, 0), 0);  // exactly R: no excess
    EXPECT_NEAR(metric(alone, floor, corner - 1, 0), 10, 1e-9);
    // Outside the floor: 100 S on top of the spread of its cell's corners, here
    // the whole floor; on the outline no penalty.
    const double r = 50, s = std::sqrt(3.0) * r;
    EXPECT_NEAR(metric(around({11, 0}, {}), floor, r, 0) - 100 * s, (std::sqrt(541.0) - std::sqrt(101.0)) / 2, 1e-5);
    EXPECT_NEAR(metric(around({10, 0}, {}), floor, r, 0), (std::sqrt(500.0) - 10) / 2, 1e-5);
}

TEST(RubberBandMetric, NothingToMeasureIsNaN) {
    const Outline floor(rectangle_ring(0, 0, 10, 10));
    // Location modes without a neighbour.
    EXPECT_TRUE(std::isnan(metric(around({5, 5}, {}), floor, 20, 1)));
    // Mode 0 with a cell that misses the floor: (30, 5) behind (15, 5).
    EXPECT_TRUE(std::isnan(metric(around({30, 5}, {{15, 5}}), floor, 20, 0)));
    // The location form does not need the cell.
    EXPECT_FALSE(std::isnan(metric(around({30, 5}, {{15, 5}}), floor, 20, 1)));
}

TEST(ApAdapt, TiesMoveToTheEarliestDirectionAndNaNStays) {
    // Every position costs 0: the 45 degree step is taken and counts as a move.
    const Outline floor(rectangle_ring(-1, -1, 1, 1));
    Around a = around({0, 0}, {{10, 0}});
    MetricScratch scratch;
    ApAdaptResult moved = ap_adapt(0, a.xy, a.xy.size(), a.neighbours, a.neighbours, 0.1, floor, 100, 1, scratch);
    EXPECT_TRUE(moved.is_changed);
    EXPECT_EQ(moved.ap_row_xy_ft.x, 0.1 * std::cos(runtime::kTwoPi / 8));
    EXPECT_EQ(moved.ap_row_xy_ft.y, 0.1 * std::sin(runtime::kTwoPi / 8));
    EXPECT_EQ(a.xy[0], (PointXY{0, 0}));  // the list comes back as it came
    // No neighbour: every cost is NaN and the AP stays.
    Around lone = around({0, 0}, {});
    moved = ap_adapt(0, lone.xy, 1, lone.neighbours, lone.neighbours, 0.1, floor, 100, 1, scratch);
    EXPECT_FALSE(moved.is_changed);
    EXPECT_EQ(moved.ap_row_xy_ft, (PointXY{0, 0}));
}

// A clock that reads start, then after pass i the i-th entry of ticks.
CpuClock clock_of(std::vector<double> ticks) {
    return [ticks = std::move(ticks), n = std::size_t{0}]() mutable { return n < ticks.size() ? ticks[n++] : 1e9; };
}

struct Refined {
    PointList interior;
    std::string output;
};
Refined refine(const PointList& interior, const PointList& lm, const PointList& mm, const Outline& floor, double r,
               int mode, const CpuClock& clock) {
    const ParameterOverride verbose("verbosity_level", runtime::Value::scalar(3));
    ::testing::internal::CaptureStdout();
    Refined out;
    out.interior = rubber_band(interior, lm, mm, floor, r, mode, clock);
    out.output = ::testing::internal::GetCapturedStdout();
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The move as the nine costs decide it, every one of them evaluated: the plain
// form of ap_adapt, which leaves out steps that cannot win (off the floor, or
// with a lower bound above a known cost).
ApAdaptResult adapt_by_all_costs(std::size_t k, PointList xy, std::size_t num_lm, const NeighborList& nb_lm,
                                 const NeighborList& nb, double step, const Outline& floor, double r, int mode) {
    const PointXY home = xy[k];
    const auto cost_here = [&] {
        const std::span<const PointXY> lm(xy.data(), num_lm);
        return ap_compute_rubber_band_metric(k, lm, xy, nb_lm, nb, floor, r, mode);
    };
    std::array<double, 9> cost{};
    cost[8] = cost_here();
    for (std::size_t j = 0; j < 8; ++j) {
        const double a = (runtime::kTwoPi * static_cast<double>(j + 1)) / 8;
        xy[k] = {home.x + step * std::cos(a), home.y + step * std::sin(a)};
        cost[j] = cost_here();
    }
    std::size_t best = 8;
    for (std::size_t j = 0; j < 9; ++j) {
        if (std::isnan(cost[j])) continue;
        if (std::isnan(cost[best]) || cost[j] < cost[best] || (cost[j] == cost[best] && j < best)) best = j;
    }
    if (best == 8) return {home, false};
    const double a = (runtime::kTwoPi * static_cast<double>(best + 1)) / 8;
    return {{home.x + step * std::cos(a), home.y + step * std::sin(a)}, true};
}

TEST(ApAdapt, MovesNearTheOutlineAreThoseOfAllNineCosts) {
    const double r = 20, s = std::sqrt(3.0) * r;
    const Outline floor({{0, 0}, {0, 90}, {50, 90}, {50, 50}, {110, 50}, {110, 0}, {0, 0}});
    std::size_t off_floor = 0, moved = 0;
    for (int c = 0; c < 40; ++c) {
        // An AP close to (or just outside) a wall, with a ring of neighbours.
        const double t = c / 40.0;
        const PointXY p = c % 2 ? PointXY{110 * t, (c % 4 == 1 ? 1 : -1) * 0.08 * s}
                                : PointXY{(c % 4 == 0 ? 50.5 : 49.5), 55 + 30 * t};
        Around a = around(p, hexagon({p.x + 3 * std::cos(c), p.y + 3 * std::sin(c)}, s * (0.9 + 0.01 * c)));
        const double step = (c % 3 == 0 ? 0.14 : 0.06) * s;
        for (int mode : {0, 1}) {
            MetricScratch scratch;
            const ApAdaptResult got =
                ap_adapt(0, a.xy, a.xy.size(), a.neighbours, a.neighbours, step, floor, r, mode, scratch);
            const ApAdaptResult want =
                adapt_by_all_costs(0, a.xy, a.xy.size(), a.neighbours, a.neighbours, step, floor, r, mode);
            EXPECT_EQ(got.is_changed, want.is_changed) << c << " " << mode;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.ap_row_xy_ft.x), std::bit_cast<std::uint64_t>(want.ap_row_xy_ft.x))
                << c << " " << mode;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.ap_row_xy_ft.y), std::bit_cast<std::uint64_t>(want.ap_row_xy_ft.y))
                << c << " " << mode;
            moved += got.is_changed;
        }
        for (int j = 1; j <= 8; ++j) {
            const double ang = (runtime::kTwoPi * j) / 8;
            off_floor += !floor.contains({p.x + step * std::cos(ang), p.y + step * std::sin(ang)});
        }
    }
    // The table has steps off the floor, and moves.
    EXPECT_GT(off_floor, 40u);
    EXPECT_GT(moved, 10u);
}

// Outside mode 0 a step is left out when its penalty and neighbour spread
// alone exceed a known cost. Random neighbourhoods on an L-shaped floor, some
// APs near or beyond a wall, some with neighbours so far that the cell term
// counts, and for mode 2 monitor APs that only the full list holds.
TEST(ApAdapt, MovesOutsideCoverageModeAreThoseOfAllNineCosts) {
    const Outline floor({{0, 0}, {0, 90}, {50, 90}, {50, 50}, {110, 50}, {110, 0}, {0, 0}});
    std::mt19937 rng(39);
    std::uniform_real_distribution<double> u(0, 1);
    std::size_t moved = 0, stayed = 0;
    for (int c = 0; c < 240; ++c) {
        const double r = 10 + 20 * u(rng), s = std::sqrt(3.0) * r;
        const PointXY p = c % 3 == 0 ? PointXY{50 + (u(rng) - 0.5) * 0.3 * s, 50 + 40 * u(rng)}
                                     : PointXY{110 * u(rng), 50 * u(rng)};
        // Interior AP 0, local-mode APs 1..nl, monitor APs after them.
        const std::size_t nl = 2 + static_cast<std::size_t>(u(rng) * 6), nm = c % 2 ? 0 : 1 + c % 3;
        PointList xy{p};
        NeighborList nb_lm{{}}, nb{{}};
        for (std::size_t i = 0; i < nl + nm; ++i) {
            const double a = runtime::kTwoPi * u(rng), d = s * (0.5 + (c % 4 == 0 ? 1.5 : 0.7) * u(rng));
            xy.push_back({p.x + d * std::cos(a), p.y + d * std::sin(a)});
            if (i < nl) nb_lm[0].push_back(i + 1);
            nb[0].push_back(i + 1);
        }
        const double step = (c % 5 == 0 ? 0.14 : 0.06) * s;
        for (int mode : {1, 2}) {
            const NeighborList& around = mode == 2 ? nb : nb_lm;
            MetricScratch scratch;
            const ApAdaptResult got = ap_adapt(0, xy, nl + 1, nb_lm, around, step, floor, r, mode, scratch);
            const ApAdaptResult want = adapt_by_all_costs(0, xy, nl + 1, nb_lm, around, step, floor, r, mode);
            EXPECT_EQ(got.is_changed, want.is_changed) << c << " " << mode;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.ap_row_xy_ft.x), std::bit_cast<std::uint64_t>(want.ap_row_xy_ft.x))
                << c << " " << mode;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.ap_row_xy_ft.y), std::bit_cast<std::uint64_t>(want.ap_row_xy_ft.y))
                << c << " " << mode;
            moved += got.is_changed;
            stayed += !got.is_changed;
        }
    }
    EXPECT_GT(moved, 100u);
    EXPECT_GT(stayed, 0u);
}

TEST(RubberBand, StepsOfEachPassAndTheTimeLimit) {
    // An AP far outside a small floor, its cell off the floor, one local-mode
    // neighbour: every trial costs 100 S, so it steps at 45 degrees each pass by
    // that pass's step. R = 100: steps 24.249, 17.321, 10.392, 10.392, 10.392 ft.
    const Outline floor(rectangle_ring(0, 0, 10, 10));
    const double r = 100, s = std::sqrt(3.0) * r;
    const std::vector<double> step{0.14 * s, 0.1 * s, 0.06 * s, 0.06 * s, 0.06 * s};
    EXPECT_NEAR(step[0], 24.249, 5e-4);
    EXPECT_NEAR(step[1], 17.321, 5e-4);
    EXPECT_NEAR(step[2], 10.392, 5e-4);
    const PointXY start{200, 5};
    double walked = 0;
    for (std::size_t passes = 1; passes <= 5; ++passes) {
        walked += step[passes - 1];
        // The clock passes 15 s after pass `passes`.
        std::vector<double> ticks{0};
        for (std::size_t i = 1; i < passes; ++i) ticks.push_back(static_cast<double>(i));
        ticks.push_back(15.5);
        const Refined out = refine({start}, {{100, 5}}, {}, floor, r, 1, clock_of(ticks));
        ASSERT_EQ(out.interior.size(), 1u);
        EXPECT_NEAR(point_distance(out.interior[0], start), walked, 1e-9) << passes;
        EXPECT_NEAR(out.interior[0].x - start.x, out.interior[0].y - start.y, 1e-9) << passes;
        EXPECT_EQ(count_of(out.output, "Accumulated rubber band metric = "), passes);
        EXPECT_EQ(count_of(out.output, "Timeout abort at iteration = " + std::to_string(passes) + "\n"), 1u) << out.output;
    }
    // With time to spare: five passes, no timeout line.
    const Refined out = refine({start}, {{100, 5}}, {}, floor, r, 1, clock_of({0, 0, 0, 0, 0, 0}));
    EXPECT_NEAR(point_distance(out.interior[0], start), walked, 1e-9);
    EXPECT_EQ(count_of(out.output, "Accumulated"), 5u);
    EXPECT_EQ(count_of(out.output, "Timeout"), 0u);
}

TEST(RubberBand, EndsWithoutMobileApsOrMoves) {
    const Outline floor(rectangle_ring(0, 0, 100, 100));
    // No interior AP: one pass that sums nothing.
    Refined out = refine({}, {{0, 0}, {100, 100}}, {}, floor, 30, 1, clock_of({0}));
    EXPECT_TRUE(out.interior.empty());
    EXPECT_EQ(out.output, "Accumulated rubber band metric = 0\n");
    // A cost that is not a number is not mobile.
    out = refine({{50, 50}}, {}, {}, floor, 30, 1, clock_of({0}));
    EXPECT_EQ(out.interior, (PointList{{50, 50}}));
    EXPECT_EQ(out.output, "Accumulated rubber band metric = NaN\n");
    // A lone AP at the centre of its floor, within R of every corner: below the
    // threshold, it stays.
    out = refine({{50, 50}}, {}, {}, floor, 80, 0, clock_of({0}));
    EXPECT_EQ(out.interior, (PointList{{50, 50}}));
    EXPECT_EQ(count_of(out.output, "Accumulated"), 1u);
}

TEST(RubberBand, PerimeterApsShapeCostsAndNeverMove) {
    // Mode 2: the monitor-mode APs enter the location term only.
    const Outline floor(rectangle_ring(0, 0, 200, 100));
    const PointList interior{{60, 40}, {120, 70}};
    const PointList mm{{0, 0}, {200, 0}, {200, 100}, {0, 100}};
    const Refined out = refine(interior, {}, mm, floor, 40, 2, clock_of({0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(out.interior.size(), 2u);
    for (PointXY p : out.interior) EXPECT_TRUE(floor.contains(p));
    EXPECT_NE(out.interior, interior);
}

}  // namespace
}  // namespace halqon::planning
