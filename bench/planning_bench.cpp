// The planner's hot geometry: Voronoi diagrams, the clipped region of one AP
// among its neighbours, the regions of a small AP set and the lattice test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "planning/ap_provide_coverage.hpp"
#include "planning/outline.hpp"
#include "planning/voronoi_cells.hpp"
#include "planning/voronoi_distance.hpp"
#include "runtime/qhull.hpp"

namespace {

using halqon::planning::Outline;
using halqon::planning::PointList;
using halqon::planning::PointXY;

constexpr double kSpacing = 51.96;  // sqrt(3) * 30 ft

// A clockwise, closed 40-vertex ring around the origin, wider than one cell.
Outline forty_vertex_outline() {
    PointList ring;
    for (int k = 0; k < 40; ++k) {
        const double a = -2 * M_PI * k / 40;
        const double r = 1.4 * kSpacing * (1 + ((k % 2) ? 0.05 : -0.05));
        ring.push_back({r * std::cos(a), 0.8 * r * std::sin(a)});
    }
    ring.push_back(ring.front());
    return Outline(ring);
}

// An AP at the origin followed by its six hexagonal neighbours.
PointList ap_and_neighbours() {
    PointList xy{{1.3, -0.7}};
    for (int k = 0; k < 6; ++k) xy.push_back({kSpacing * std::cos(k * M_PI / 3), kSpacing * std::sin(k * M_PI / 3)});
    return xy;
}

void BM_RuntimeVoronoi(benchmark::State& state) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1000);
    std::vector<double> x(static_cast<std::size_t>(state.range(0))), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = u(rng);
        y[i] = u(rng);
    }
    for (auto _ : state) benchmark::DoNotOptimize(halqon::runtime::voronoi_2d(x, y));
}
BENCHMARK(BM_RuntimeVoronoi)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_VoronoiDistance(benchmark::State& state) {
    const Outline outline = forty_vertex_outline();
    const PointList sites = ap_and_neighbours();
    for (auto _ : state) benchmark::DoNotOptimize(halqon::planning::voronoi_distance(sites, outline));
}
BENCHMARK(BM_VoronoiDistance)->Unit(benchmark::kMicrosecond);

void BM_VoronoiVertex(benchmark::State& state) {
    const Outline outline = forty_vertex_outline();
    PointList sites = ap_and_neighbours();
    sites.pop_back();
    for (auto _ : state) benchmark::DoNotOptimize(halqon::planning::voronoi_vertex(sites, outline));
}
BENCHMARK(BM_VoronoiVertex)->Unit(benchmark::kMicrosecond);

void BM_ApProvideCoverageCase1(benchmark::State& state) {
    const std::vector<double> xl{0, 40, 80}, xr{20, 60, 100}, y{12, 48};
    const halqon::planning::Box box{0, 0, 100, 60};
    for (auto _ : state) benchmark::DoNotOptimize(halqon::planning::ap_provide_coverage(box, 3, 2, xl, xr, y, 30));
}
BENCHMARK(BM_ApProvideCoverageCase1)->Unit(benchmark::kMicrosecond);

}  // namespace

// The layout engine on a floor (0,0)-(300,200) with nine notches 20 ft along
// their side and 15 ft deep: 40 vertices, 57300 square feet.
#include "planning/perimeter_get_ap_plan_impl.hpp"

namespace {

halqon::runtime::Value notched_floor() {
    const PointList ring{{0, 0},     {0, 60},    {15, 60},   {15, 80},   {0, 80},    {0, 120},   {15, 120},
                         {15, 140},  {0, 140},   {0, 200},   {50, 200},  {50, 185},  {70, 185},  {70, 200},
                         {140, 200}, {140, 185}, {160, 185}, {160, 200}, {230, 200}, {230, 185}, {250, 185},
                         {250, 200}, {300, 200}, {300, 110}, {285, 110}, {285, 90},  {300, 90},  {300, 0},
                         {250, 0},   {250, 15},  {230, 15},  {230, 0},   {160, 0},   {160, 15},  {140, 15},
                         {140, 0},   {70, 0},    {70, 15},   {50, 15},   {50, 0},    {0, 0}};
    return halqon::planning::to_value(ring);
}

// Arguments: minimum count, radius bound in hundredths of a foot (0: none),
// mode, count-only.
void BM_Layout(benchmark::State& state) {
    const halqon::runtime::Value floor = notched_floor();
    const auto ap_min_num = static_cast<double>(state.range(0));
    const double bound = state.range(1) ? static_cast<double>(state.range(1)) / 100 : INFINITY;
    const auto mode = static_cast<int>(state.range(2));
    const bool is_quick = state.range(3) != 0;
    std::size_t aps = 0;
    for (auto _ : state) {
        const auto layout = halqon::planning::perimeter_get_ap_plan_impl(floor, ap_min_num, bound, mode, is_quick);
        aps = layout.ap_xy_ft.rows();
        benchmark::DoNotOptimize(aps);
    }
    state.counters["aps"] = static_cast<double>(aps);
}
BENCHMARK(BM_Layout)
    ->ArgNames({"min", "bound_cft", "mode", "quick"})
    ->Args({1, 3746, 0, 1})
    ->Args({1, 3746, 0, 0})
    ->Args({30, 0, 0, 1})
    ->Args({4, 4330, 1, 0})
    ->Unit(benchmark::kMillisecond);

// Nearly the largest lattice the size cap admits on this floor, one count-only
// radius (124 x 95 = 11780 lattice APs at R = 1.41 ft), trimmed and pruned.
BENCHMARK(BM_Layout)
    ->ArgNames({"min", "bound_cft", "mode", "quick"})
    ->Args({1, 141, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Growth with the AP count: one trial radius (the bound lies below the
// area-based start), full layouts of about 100, 1000, 10000 APs and the
// nearly the largest admitted (R = 1.41 ft in mode 0; 1.43 ft in mode 2, whose
// perimeter APs count too).
BENCHMARK(BM_Layout)
    ->Name("BM_LayoutGrowth")
    ->ArgNames({"min", "bound_cft", "mode", "quick"})
    ->Args({1, 1480, 0, 0})
    ->Args({1, 470, 0, 0})
    ->Args({1, 149, 0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout)
    ->Name("BM_LayoutGrowth")
    ->ArgNames({"min", "bound_cft", "mode", "quick"})
    ->Args({1, 141, 0, 0})
    ->Args({1, 143, 2, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The planning request on the notched floor: one band-bg radio at 20 dBm,
// coverage, location and demand (300 users at 10 per AP). Arguments:
// count-only, and cold: each request finds the pattern cache empty.
#include "bridge/globals.hpp"
#include "planning/plan_info_get_ap_plan_impl.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"

namespace {

using halqon::runtime::Value;

Value planning_radio(double tilt_rad) {
    return Value::make_struct({{"band", Value::scalar(1)},
                               {"tx_power_dbm", Value::scalar(20)},
                               {"antenna_name", Value::text("DIPOLE-SWIVEL-2G4")},
                               {"mac_data_rate_mbps", Value::text("6")},
                               {"elevation_rad", Value::scalar(tilt_rad)}});
}

void BM_PlanningRequest(benchmark::State& state) {
    const Value floor = notched_floor();
    const Value plan_type =
        Value::cell_col({Value::text("coverage"), Value::text("location"), Value::text("demand")});
    const Value plmodel_info = Value::make_struct({{"a", Value::row({-3.3, -47, 7})},
                                                   {"bg", Value::row({-3.3, -40, 7})},
                                                   {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
    const Value num_ap_only = Value::scalar(static_cast<double>(state.range(0)));
    const bool cold = state.range(1) != 0;
    std::size_t aps = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            halqon::bridge::global(halqon::bridge::Global::pattern_table_smoothed_cache) =
                halqon::radio::pattern_table_smoothed_cache_new();
            state.ResumeTiming();
        }
        const auto r = halqon::planning::plan_info_get_ap_plan_impl(
            planning_radio(0), floor, plan_type, Value::text("safe"), Value::text("safe"), Value::scalar(10),
            Value::scalar(300), Value::scalar(1200), Value(), plmodel_info, num_ap_only);
        aps = r.ap_xy_ft.rows();
        benchmark::DoNotOptimize(aps);
    }
    state.counters["aps"] = static_cast<double>(aps);
}
BENCHMARK(BM_PlanningRequest)
    ->ArgNames({"count_only", "cold"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Long outlines: a 200 x 100 ft rectangle whose top side is a wave of n
// vertices, 4 ft high, a period every 7.3 + 1/pi vertices (no two crests at one
// level): every scan line across the wave meets a quarter of its edges. The planner's cost must grow as
// n log n in the outline, not with its square.
namespace {

Value wavy_floor(std::size_t n) {
    PointList ring{{0, 0}, {0, 100}};
    for (std::size_t k = 1; k <= n; ++k) {
        const double x = 200.0 * static_cast<double>(k) / static_cast<double>(n + 1);
        ring.push_back({x, 100 + 4 * std::sin(2 * M_PI * static_cast<double>(k) / (7.3 + 1 / M_PI))});
    }
    ring.push_back({200, 100});
    ring.push_back({200, 0});
    ring.push_back({0, 0});
    return halqon::planning::to_value(ring);
}

Value request_plan_type() {
    return Value::cell_col({Value::text("coverage"), Value::text("location"), Value::text("demand")});
}

void BM_PlanningRequestWavySide(benchmark::State& state) {
    const Value floor = wavy_floor(static_cast<std::size_t>(state.range(0)));
    const Value plmodel_info = Value::make_struct({{"a", Value::row({-3.3, -47, 7})},
                                                   {"bg", Value::row({-3.3, -40, 7})},
                                                   {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
    std::size_t aps = 0;
    for (auto _ : state) {
        const auto r = halqon::planning::plan_info_get_ap_plan_impl(
            planning_radio(0), floor, request_plan_type(), Value::text("safe"), Value::text("safe"),
            Value::scalar(10), Value::scalar(300), Value::scalar(1200), Value(), plmodel_info, Value::scalar(0));
        aps = r.ap_xy_ft.rows();
        benchmark::DoNotOptimize(aps);
    }
    state.counters["aps"] = static_cast<double>(aps);
}
BENCHMARK(BM_PlanningRequestWavySide)->Arg(800)->Arg(1600)->Arg(3200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// A path-loss model of +-1e300 in every entry passes the request's checks; the
// radius search must still end within its bound, in bounded time. Argument:
// the sign.
namespace {

void BM_PlanningRequestAbsurdModel(benchmark::State& state) {
    const double v = state.range(0) < 0 ? -1e300 : 1e300;
    const Value model = Value::row({v, v, v});
    const Value plmodel_info =
        Value::make_struct({{"a", model}, {"bg", model}, {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
    std::size_t aps = 0;
    for (auto _ : state) {
        const auto r = halqon::planning::plan_info_get_ap_plan_impl(
            planning_radio(0), notched_floor(), request_plan_type(), Value::text("safe"), Value::text("safe"),
            Value::scalar(10), Value::scalar(300), Value::scalar(1200), Value(), plmodel_info, Value::scalar(0));
        aps = r.ap_xy_ft.rows();
        benchmark::DoNotOptimize(aps);
    }
    state.counters["aps"] = static_cast<double>(aps);
}
BENCHMARK(BM_PlanningRequestAbsurdModel)->Arg(1)->Arg(-1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
