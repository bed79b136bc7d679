// Plans of randomised tables of floors and requests, compared bit for bit with
// the plans the planner laid before its Voronoi diagrams and rubber band were
// made faster (tests/fixtures/planning/plans_before_speedup.txt), and with a
// second table laid before diagrams were kept within a request and trials that
// fall short skipped their pruning (plans_before_second_speedup.txt). Setting
// HALQON_WRITE_PLAN_GOLDEN to a path writes the first table there instead; the
// files were written by this test built on the earlier planners.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "planning/perimeter_get_ap_plan_impl.hpp"
#include "planning/plan_info_get_ap_plan_impl.hpp"
#include "planning/point_xy.hpp"
#include "request_support.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using runtime::Value;
using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Draws from mt19937's own sequence (fixed by the standard), so that every
// build sees the same table.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    double unit() { return static_cast<double>(rng_() >> 5) / 134217728.0; }  // [0, 1), 27 bits
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

private:
    std::mt19937 rng_;
};

// A star-shaped floor: k corners at sorted angles and radii within [0.55, 1] R.
PointList star_floor(Draw& d) {
    const int k = 5 + d.below(16);
    const double r = d.in(40, 220), cx = d.in(-3000, 3000), cy = d.in(-3000, 3000);
    std::vector<double> angle(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) angle[static_cast<std::size_t>(i)] = 2 * M_PI * (i + d.in(0.1, 0.9)) / k;
    PointList ring;
    for (double a : angle) {
        const double rho = r * d.in(0.55, 1);
        ring.push_back({cx + rho * std::cos(a), cy + rho * std::sin(a)});
    }
    return ring;
}

// A rectangle with rectangular bites out of its lower and upper sides.
PointList notched_floor(Draw& d) {
    const double w = std::round(d.in(80, 360)), h = std::round(d.in(60, 240));
    const int bites = d.below(4);
    PointList ring{{0, 0}};
    double x = 0;
    for (int b = 0; b < bites; ++b) {
        const double x0 = x + std::round(d.in(10, w / (bites + 1) - 5));
        const double x1 = x0 + std::round(d.in(4, 20));
        if (x1 >= w - 5) break;
        const double depth = std::round(d.in(5, h / 3));
        ring.insert(ring.end(), {{x0, 0}, {x0, depth}, {x1, depth}, {x1, 0}});
        x = x1;
    }
    ring.insert(ring.end(), {{w, 0}, {w, h}, {0, h}});
    return ring;
}

PointList rectangle_floor(Draw& d) {
    const double x0 = d.in(-500, 500), y0 = d.in(-500, 500), w = d.in(40, 300), h = d.in(40, 300);
    return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
}

PointList some_floor(Draw& d) {
    switch (d.below(3)) {
        case 0:
            return star_floor(d);
        case 1:
            return notched_floor(d);
        default:
            return rectangle_floor(d);
    }
}

std::string bits(double v) {
    std::ostringstream s;
    s << std::hex << std::bit_cast<std::uint64_t>(v);
    return s.str();
}

void put(std::ostringstream& out, const char* name, const Value& v) {
    out << ' ' << name << ' ' << v.rows() << 'x' << v.cols();
    for (std::size_t k = 0; k < v.numel(); ++k) out << ' ' << bits(v.number_at(k));
}

template <class F>
std::string outcome(F&& run) {
    try {
        return run();
    } catch (const runtime::EngineError& e) {
        return " error " + e.identifier() + " " + e.message();
    }
}

// Layout engine cases: floor, count, bound, mode, count-only; a clock that
// never runs out keeps the refinement's time limit out of the result.
std::vector<std::string> layout_lines(std::uint32_t seed) {
    Draw d(seed);
    const CpuClock no_time = [] { return 0.0; };
    std::vector<std::string> lines;
    for (int c = 0; c < 60; ++c) {
        const PointList floor = some_floor(d);
        const int mode = d.below(3);
        const double count = d.below(4) == 0 ? d.in(1, 12) : std::round(d.in(1, 45));
        const double bound = d.below(3) == 0 ? kInf : d.in(18, 70);
        const bool quick = d.below(4) == 0;
        lines.push_back("layout " + std::to_string(c) + outcome([&] {
                            const ApPlanLayout l = perimeter_get_ap_plan_impl(to_value(floor), count, bound, mode,
                                                                              quick, no_time);
                            std::ostringstream out;
                            put(out, "ap_xy_ft", l.ap_xy_ft);
                            put(out, "is_monitor_mode", l.is_monitor_mode);
                            return out.str();
                        }));
    }
    return lines;
}

// Whole requests: one radio, a few plan types, a few demands.
std::vector<std::string> request_lines(std::uint32_t seed) {
    Draw d(seed);
    const std::vector<const char*> kinds{"coverage", "voice", "location", "location_with_monitor_mode", "demand",
                                         "override"};
    std::vector<std::string> lines;
    for (int c = 0; c < 8; ++c) {
        const PointList floor = some_floor(d);
        std::vector<Value> plan_type;
        const int entries = 1 + d.below(3);
        for (int e = 0; e < entries; ++e) plan_type.push_back(T(kinds[static_cast<std::size_t>(d.below(6))]));
        const double users_per_ap = std::round(d.in(5, 20)), users = std::round(d.in(20, 200));
        const double area_per_ap = d.in(1500, 6000), accuracy_m = d.in(6, 15);
        lines.push_back("request " + std::to_string(c) + outcome([&] {
                            const ApPlanResult r = plan_info_get_ap_plan_impl(
                                radio_record(1, "DIPOLE-SWIVEL-2G4", "6"), to_value(floor),
                                Value::cell_col(plan_type), T("safe"), T("safe"), S(users_per_ap), S(users),
                                S(area_per_ap), S(accuracy_m), plmodel_info(), S(0));
                            std::ostringstream out;
                            put(out, "num_ap_per_plan_type", r.num_ap_per_plan_type);
                            put(out, "ap_xy_ft", r.ap_xy_ft);
                            put(out, "is_monitor_mode", r.is_monitor_mode);
                            return out.str();
                        }));
    }
    return lines;
}

std::vector<std::string> table_lines(std::uint32_t layout_seed, std::uint32_t request_seed) {
    std::vector<std::string> lines = layout_lines(layout_seed);
    for (std::string& l : request_lines(request_seed)) lines.push_back(std::move(l));
    return lines;
}

void expect_table(const std::vector<std::string>& lines, const char* fixture) {
    std::ifstream in(std::string(HALQON_FIXTURES "/planning/") + fixture);
    ASSERT_TRUE(in) << "missing fixture " << fixture;
    std::vector<std::string> want;
    for (std::string l; std::getline(in, l);) want.push_back(l);
    ASSERT_EQ(lines.size(), want.size()) << fixture;
    std::size_t laid = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], want[i]) << fixture;
        laid += lines[i].find(" error ") == std::string::npos;
    }
    // The table must exercise the planner, not only its errors.
    EXPECT_GT(laid, lines.size() * 3 / 4) << fixture;
}

TEST(PlanGolden, PlansAreBitForBitThoseOfTheEarlierPlanner) {
    const std::vector<std::string> lines = table_lines(20261228, 39);
    if (const char* path = std::getenv("HALQON_WRITE_PLAN_GOLDEN")) {
        std::ofstream out(path);
        for (const std::string& l : lines) out << l << '\n';
        GTEST_SKIP() << "wrote " << path;
    }
    expect_table(lines, "plans_before_speedup.txt");
    expect_table(table_lines(782, 4005), "plans_before_second_speedup.txt");
}

}  // namespace
}  // namespace halqon::planning
