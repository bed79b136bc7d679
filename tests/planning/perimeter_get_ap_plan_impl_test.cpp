/*
 * Checks the search for a cell radius on scripted AP counts, then the whole perimeter planner on
 * floor outlines. search_trace puts a list of counts in place of the layouts and records the radii
 * asked for, so the search tests pin exact sequences of radii. The planner tests pass outlines as
 * Values, partly once as a quick count and once in full, and compare sizes, monitor flags and
 * coordinates. Parameter overrides are local objects, so each must stay in scope for as long as
 * the calls it is meant for.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/parameter_override.hpp"
#include "planning/layout_floors.hpp"
#include "planning/perimeter_get_ap_plan_impl.hpp"
#include "planning/point_xy.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using halqon::testing::ParameterOverride;
using runtime::Value;
using testing::rectangle_ring;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN fails every ordered comparison, so it stands for an input that a plain range test could let
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The radii a search tries when the layouts give these counts in turn.
std::vector<double> search_trace(double start, double ap_min_num, double bound, std::vector<std::size_t> counts) {
    std::vector<double> radii;
    search_cell_radius(start, ap_min_num, bound, [&](double r) {
        // The radius is logged first, so the first trial reads counts[0]. at() throws
        // std::out_of_range when the search asks for more trials than the list holds, so a search
        // that runs on too long fails instead of reading past the end.
        radii.push_back(r);
        const std::size_t n = counts.at(radii.size() - 1);
        return n;
    });
    // May be shorter than counts: comparing its length or its radii is what catches a search that
    // stopped early.
    return radii;
}

// With {3, 5, 3, 4} and a minimum of 4, radius 100 lays 3, too few, and 100 / 1.3 lays 5, too
// many. The search returns to 100, the last radius that fell short, and divides by 1.1: again 3,
// too few. One more division by 1.1 lays exactly 4 and ends it. The expected values repeat these
// divisions in the same order, because the doubles are compared exactly.
TEST(SearchCellRadius, ShrinksWhileTooFewAndRestartsFromTheLastShortfall) {
    const double r0 = 100;
    EXPECT_EQ(search_trace(r0, 4, kInf, {3, 5, 3, 4}), (std::vector<double>{r0, r0 / 1.3, r0 / 1.1, r0 / 1.1 / 1.1}));
    // More than needed at once: 1.1, 1.03 and 1.01 from the start radius.
    EXPECT_EQ(search_trace(r0, 4, kInf, {6, 6, 6, 6}), (std::vector<double>{r0, r0 / 1.1, r0 / 1.03, r0 / 1.01}));
    // At the bound the first layout with enough APs is taken, even with more.
    EXPECT_EQ(search_trace(r0, 4, r0, {9}), (std::vector<double>{r0}));
    // At the bound 3 is still too few, so the radius shrinks by 1.3; exactly 4 then ends the
    // search without the finer ratios.
    EXPECT_EQ(search_trace(r0, 4, r0, {3, 4}), (std::vector<double>{r0, r0 / 1.3}));
    // A fractional minimum is never met exactly.
    EXPECT_EQ(search_trace(r0, 2.5, kInf, {2, 3, 3, 3, 3}).size(), 5u);
    // At the last ratio too few shrink by 1.01 until enough.
    EXPECT_EQ(search_trace(r0, 4, kInf, {5, 5, 5, 3, 3, 5}),
              (std::vector<double>{r0, r0 / 1.1, r0 / 1.03, r0 / 1.01, r0 / 1.01 / 1.01, r0 / 1.01 / 1.01 / 1.01}));
}

// Counts that never reach the minimum (a layout at any radius too small)
// would shrink the radius forever; the search gives up after 200 trials.
TEST(SearchCellRadius, EndsWithinItsTrialBound) {
    // Both live outside the try block because they are read after the exception has ended the
    // search.
    std::size_t lays = 0;
    double last = 0;
    try {
        search_cell_radius(100, 4, kInf, [&](double r) {
            ++lays;
            last = r;
            return std::size_t{3};
        });
        // ADD_FAILURE records the failure without leaving the function, so the checks below still
        // run and show how many trials were made.
        ADD_FAILURE() << "the search did not fail";
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "perimeter_get_ap_plan_impl08:system");
        // rfind from position 0 can match only at the start, so this is a prefix test; the radius
        // printed after the bracket is left out of the comparison.
        EXPECT_EQ(std::string(e.what()).rfind("Unexpected cell radius search: expected an end within 200 trial radii; "
                                              "observed trial radius double[1,1] = [",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(lays, 200u);
    double shrunk = 100;
    // 200 trials hold 199 divisions, because the first uses the start radius undivided. Dividing
    // step by step repeats the rounding of the search, where 100 / pow(1.3, 199) might differ in
    // the last bits.
    for (int k = 0; k < 199; ++k) shrunk /= 1.3;
    EXPECT_EQ(last, shrunk);
    // A search that ends on its 200th trial still ends.
    std::vector<std::size_t> counts(199, 3);
    counts.push_back(4);
    EXPECT_EQ(search_trace(100, 4, kInf, counts).size(), 200u);
}

Value ring_value(const PointList& ring) { return to_value(ring); }

// Requires an EngineError with exactly this identifier and message. An exception of another type
// is not caught here and fails the whole test, while a wrong identifier or message is recorded and
// the caller goes on.
void expect_error(const std::function<void()>& call, const std::string& id, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << id;
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), id);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(PerimeterGetApPlanImpl, SearchesThatCouldNotEndFailFirstWithOrWithoutChecks) {
    const Value floor = ring_value(rectangle_ring(0, 0, 100, 60));
    // Every x is 0, so the ring encloses no area although its coordinates are finite.
    const Value flat = ring_value({{0, 0}, {0, 60}, {0, 100}, {0, 0}});
    // 2e9 ft wide, past the limit of 1e9 on a coordinate.
    const Value far = ring_value(rectangle_ring(0, 0, 2e9, 60));
    const Value nan_corner = ring_value({{0, 0}, {0, kNaN}, {100, 60}, {100, 0}, {0, 0}});
    for (double checking : {1.0, 0.0}) {
        // Built anew in each pass, so the same identifiers and messages are required with input
        // checking on and off.
        const ParameterOverride checks("input_checking_enable", Value::scalar(checking));
        const std::string count = "Unexpected ap_min_num: expected a finite number of at most 10000; observed ";
        const std::string bound = "Unexpected cell_radius_max_ft: expected a number above 0; observed ";
        const std::string outline =
            "Unexpected perimeter_xy_ft: expected finite coordinates within 1e9 ft enclosing a positive area; observed ";
        expect_error([&] { perimeter_get_ap_plan_impl(floor, kInf, kInf, 0, true); },
                     "perimeter_get_ap_plan_impl04:system", count + "double[1,1] = [Inf]");
        expect_error([&] { perimeter_get_ap_plan_impl(floor, 20000, kInf, 0, true); },
                     "perimeter_get_ap_plan_impl04:system", count + "double[1,1] = [20000]");
        expect_error([&] { perimeter_get_ap_plan_impl(floor, 1, 0, 0, true); },
                     "perimeter_get_ap_plan_impl05:system", bound + "double[1,1] = [0]");
        expect_error([&] { perimeter_get_ap_plan_impl(floor, 1, -kInf, 0, true); },
                     "perimeter_get_ap_plan_impl05:system", bound + "double[1,1] = [-Inf]");
        // Both outlines have five rows, so one expected text serves for the two.
        for (const Value& bad : {far, nan_corner})
            expect_error([&] { perimeter_get_ap_plan_impl(bad, 1, kInf, 0, true); },
                         "perimeter_get_ap_plan_impl06:system", outline + "double[5,2]");
        expect_error([&] { perimeter_get_ap_plan_impl(flat, 1, kInf, 0, true); },
                     "perimeter_get_ap_plan_impl06:system", outline + "double[4,2]");
        // A tiny radius would lay millions.
        expect_error([&] { perimeter_get_ap_plan_impl(floor, 1, 0.001, 1, true); },
                     "perimeter_get_ap_plan_impl07:system",
                     "Unexpected cell_radius_max_ft: expected a radius that lays at most 12000 APs; observed "
                     "double[1,1] = [0.001]");
        // A lattice of 126 x 97 = 12222 APs over a 300 x 200 ft box is just too large.
        expect_error([&] { perimeter_get_ap_plan_impl(ring_value(rectangle_ring(0, 0, 300, 200)), 1, 1.39, 0, true); },
                     "perimeter_get_ap_plan_impl07:system",
                     "Unexpected cell_radius_max_ft: expected a radius that lays at most 12000 APs; observed "
                     "double[1,1] = [1.39]");
    }
    // The outline is validated first while checking.
    const Value repeated = ring_value({{0, 0}, {0, 60}, {0, 60}, {100, 0}});
    // Two things are wrong here, the repeated row {0, 60} and the infinite count. The identifier
    // of the outline check, and not impl04, shows which is looked at first.
    expect_error([&] { perimeter_get_ap_plan_impl(repeated, kInf, kInf, 0, true); },
                 "polygon_get_ap_plan_impl03:system",
                 "Unexpected polygon_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed double[4,2]");
    // A count of 0, below 0 or NaN is searched as 1; a NaN bound is no bound.
    const std::size_t one = perimeter_get_ap_plan_impl(floor, 1, kInf, 0, true).ap_xy_ft.rows();
    // -Inf belongs here because it is below 0, whereas +Inf is refused above. Each run also passes
    // NaN as the bound and must lay as many APs as a minimum of 1 with an infinite bound.
    for (double count : {0.0, -5.0, kNaN, -kInf})
        EXPECT_EQ(perimeter_get_ap_plan_impl(floor, count, kNaN, 0, true).ap_xy_ft.rows(), one) << count;
}

struct Floor {
    const char* name;
    PointList ring;
};

// The rings written out here run clockwise and repeat their first vertex at the end. The last
// floor has negative coordinates, and the corridor is narrower (20 ft) than both finite radius
// bounds used on it.
std::vector<Floor> floors() {
    return {{"rectangle", rectangle_ring(0, 0, 200, 120)},
            {"L", {{0, 0}, {0, 200}, {120, 200}, {120, 120}, {200, 120}, {200, 0}, {0, 0}}},
            {"U", testing::u_ring()},
            {"notched", testing::notched_ring()},
            {"corridor", rectangle_ring(0, 0, 300, 20)},
            {"centred on the origin", {{-90, -60}, {-90, 60}, {0, 60}, {0, 20}, {90, 20}, {90, -60}, {-90, -60}}}};
}

TEST(PerimeterGetApPlanImpl, LayoutsOfEveryFloorAndMode) {
    struct Plan {
        double ap_min_num, bound;
    };
    // Six floors, three modes and three plans give 54 cases, each laid twice. Plan{7, kInf} leaves
    // the radius to the count alone; the other two plans also cap it.
    for (const Floor& f : floors()) {
        const Value ring = ring_value(f.ring);
        const Outline outline(f.ring);
        for (int mode : {0, 1, 2}) {
            for (const Plan& plan : {Plan{1, 37.46}, Plan{7, kInf}, Plan{4, 43.30}}) {
                const std::string what = std::string(f.name) + " mode " + std::to_string(mode) + " minimum " +
                                         std::to_string(plan.ap_min_num);
                const ApPlanLayout quick = perimeter_get_ap_plan_impl(ring, plan.ap_min_num, plan.bound, mode, true);
                const ApPlanLayout full = perimeter_get_ap_plan_impl(ring, plan.ap_min_num, plan.bound, mode, false);
                const std::size_t m = full.ap_xy_ft.rows();
                // The search may end above the minimum, so this is a lower limit and not an
                // equality.
                ASSERT_GE(static_cast<double>(m), plan.ap_min_num) << what;
                // An ASSERT, because the loops below index the quick matrices by m, the row count
                // of the full layout.
                ASSERT_EQ(quick.ap_xy_ft.rows(), m) << what;
                ASSERT_EQ(full.ap_xy_ft.cols(), 2u);
                ASSERT_EQ(full.is_monitor_mode.rows(), m);
                ASSERT_EQ(quick.is_monitor_mode.rows(), m);
                for (std::size_t i = 0; i < m; ++i) {
                    // A quick run reports the number of APs through the size of its matrices and
                    // leaves zeros in them.
                    EXPECT_EQ(quick.ap_xy_ft.number_at(i), 0);
                    // Values are stored column by column, so index m + i is the y of row i.
                    EXPECT_EQ(quick.ap_xy_ft.number_at(m + i), 0);
                    EXPECT_EQ(quick.is_monitor_mode.number_at(i), 0);
                }
                // Monitor rows exactly in mode 2, last; every AP on the floor.
                const PointList aps = points_from_value(full.ap_xy_ft);
                std::size_t monitors = 0;
                for (std::size_t i = 0; i < m; ++i) {
                    const double flag = full.is_monitor_mode.number_at(i);
                    EXPECT_TRUE(flag == 0 || flag == 1);
                    if (flag == 1) ++monitors;
                    // Once a flag is 1 the rest must be 1 too: 0 0 1 1 passes, 0 1 0 fails at its
                    // third row.
                    if (i > 0 && full.is_monitor_mode.number_at(i - 1) == 1) {
                        EXPECT_EQ(flag, 1) << what;
                    }
                    EXPECT_TRUE(outline.contains(aps[i])) << what << " row " << i << " " << aps[i].x << " " << aps[i].y;
                }
                EXPECT_EQ(monitors > 0, mode == 2) << what;
            }
        }
    }
}

TEST(PerimeterGetApPlanImpl, PerimeterRowsFollowTheInteriorAndKeepTheirPlaces) {
    // Mode 1 on a rectangle at the bound: the interior APs, then the local-mode
    // APs of the outline exactly as placed, vertices included.
    const PointList ring = rectangle_ring(0, 0, 200, 120);
    const ApPlanLayout plan = perimeter_get_ap_plan_impl(ring_value(ring), 1, 43.30, 1, false);
    const PointList aps = points_from_value(plan.ap_xy_ft);
    // The walk ends with the first vertex of the clockwise ring.
    EXPECT_EQ(aps.back(), (PointXY{0, 0}));
    // The coordinates are compared as exact doubles, so an AP moved even slightly off a corner is
    // not counted.
    std::size_t corners = 0;
    for (PointXY p : aps)
        corners += p == PointXY{0, 0} || p == PointXY{0, 120} || p == PointXY{200, 120} || p == PointXY{200, 0};
    EXPECT_EQ(corners, 4u);
}

// Trials whose trimmed lattice falls short of the count skip the redundant-AP
// passes, except at debug level 3, which shows every pass: both give the same
// layouts, bit for bit, on random notched and star-shaped floors.
TEST(PerimeterGetApPlanImpl, TrialsThatFallShortGiveTheLayoutsOfPruningEveryTrial) {
    std::mt19937 rng(3902);
    // This distribution may give other numbers with another standard library, so the floors can
    // differ between platforms. That does no harm, since both layouts compared come from the same
    // run and none is stored.
    std::uniform_real_distribution<double> u(0, 1);
    // The run that prints its passes takes longer; with a clock that stands at 0 the two cannot
    // differ because one ran out of time.
    const CpuClock no_time = [] { return 0.0; };
    std::size_t laid = 0, passes_shown = 0;
    // The case number fixes the mix. Odd cases are notched floors and even ones stars; mode 0
    // comes with c % 3 == 0 and so has no bound, while modes 1 and 2 get one between 20 and 70.
    // The quick cases, c = 3, 7, 11 and so on, are all notched floors.
    for (int c = 0; c < 24; ++c) {
        PointList ring;
        if (c % 2) {
            // The notch starts at 20 + 0.3 w at most and is 25 wide, so it ends by 45 + 0.3 w. For
            // the least w, 120, that is 81, still inside the lower side, so the ring never crosses
            // itself.
            const double w = 120 + 200 * u(rng), h = 80 + 150 * u(rng), x0 = 20 + 0.3 * w * u(rng);
            ring = {{0, 0}, {0, h}, {w, h}, {w, 0}, {x0 + 25, 0}, {x0 + 25, h / 3}, {x0, h / 3}, {x0, 0}, {0, 0}};
        } else {
            const int k = 5 + c % 7;
            // i runs down, so the angles fall and the ring is clockwise. Each corner lies 0.2 to
            // 0.8 of a step into its own sector, which keeps neighbours at least 0.4 of a step
            // apart and in order.
            for (int i = k - 1; i >= 0; --i) {
                const double a = 2 * M_PI * (i + 0.2 + 0.6 * u(rng)) / k, rho = 150 * (0.55 + 0.45 * u(rng));
                ring.push_back({rho * std::cos(a), rho * std::sin(a)});
            }
            ring.push_back(ring.front());
        }
        const double count = std::round(2 + 40 * u(rng)), bound = c % 3 == 0 ? kInf : 20 + 50 * u(rng);
        const int mode = c % 3;
        const bool quick = c % 4 == 3;
        const ApPlanLayout plain = perimeter_get_ap_plan_impl(to_value(ring), count, bound, mode, quick, no_time);
        ApPlanLayout shown;
        {
            // The block ends the override before the next case, whose plain run must go at the
            // usual level.
            const ParameterOverride verbose("verbosity_level", Value::scalar(3));
            ::testing::internal::CaptureStdout();
            shown = perimeter_get_ap_plan_impl(to_value(ring), count, bound, mode, quick, no_time);
            const std::string out = ::testing::internal::GetCapturedStdout();
            // The next search starts one character further on, or it would find the same match
            // forever.
            for (std::size_t at = out.find("Number of redundant APs deleted"); at != std::string::npos;
                 at = out.find("Number of redundant APs deleted", at + 1))
                ++passes_shown;
        }
        ASSERT_EQ(plain.ap_xy_ft.numel(), shown.ap_xy_ft.numel()) << c;
        // Comparing the stored bits also tells 0.0 from -0.0, which == takes as equal.
        for (std::size_t i = 0; i < plain.ap_xy_ft.numel(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(plain.ap_xy_ft.number_at(i)),
                      std::bit_cast<std::uint64_t>(shown.ap_xy_ft.number_at(i)))
                << c << " row " << i;
        EXPECT_EQ(plain.is_monitor_mode.numel(), shown.is_monitor_mode.numel()) << c;
        laid += plain.ap_xy_ft.rows() > 0;
    }
    // At least 21 of the 24 cases must lay APs, so that the equality above is not mostly one of
    // empty layouts.
    EXPECT_GT(laid, 20u);
    // 48 is two passes for each of the 24 cases. Without this check, a level that showed no pass
    // could leave both runs on the same path.
    EXPECT_GT(passes_shown, 48u);  // several trials per layout show their passes
}

}  // namespace
}  // namespace halqon::planning
