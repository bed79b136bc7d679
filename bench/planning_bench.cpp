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
