// Rails and regions of one floor: the marking of a location heat map and the
// snap points built from the same floor. Then the inputs whose costs must grow
// with their size, not its square: a long zig-zag rail, a noisy index image and
// a serpentine outline whose edges all overlap in x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/buffer_polyline.hpp"
#include "geometry/heatmap_apply_rails_and_regions_info.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "geometry/image_extract_contour_impl.hpp"
#include "geometry/polygon_validate.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Dims;
using halqon::runtime::Value;

constexpr double kBin = 2;  // 250 x 200 bins over 500 x 400 ft

Value closed_ring(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    std::vector<double> d(2 * (n + 1));
    for (std::size_t k = 0; k <= n; ++k) {
        d[k] = x[k % n];
        d[k + n + 1] = y[k % n];
    }
    return Value::from_vector<double>(Dims(n + 1, 2), d);
}

// A clockwise star-shaped ring of n vertices around (cx, cy).
Value ring(double cx, double cy, double rx, double ry, std::size_t n, double wobble) {
    std::vector<double> x(n), y(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = -2 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        const double r = 1 + wobble * ((k % 2) ? 1 : -1);
        x[k] = cx + rx * r * std::cos(a);
        y[k] = cy + ry * r * std::sin(a);
    }
    return closed_ring(x, y);
}

Value floor_rails_and_regions() {
    std::vector<Value> excluded;
    const double centres[5][2] = {{120, 120}, {380, 120}, {250, 200}, {120, 290}, {380, 290}};
    for (const auto& c : centres) excluded.push_back(ring(c[0], c[1], 30, 20, 8, 0.1));
    std::vector<Value> rails;
    std::vector<double> widths;
    for (int r = 0; r < 10; ++r) {
        const double y0 = 40 + 32 * r;
        rails.push_back(Value::matrix_rows(4, 2, {30, y0, 170, y0 + 10, 330, y0 - 5, 470, y0 + 3}));
        widths.push_back(3);
    }
    return Value::make_struct({{"region_exclusion_outside_xy_ft", ring(250, 200, 235, 190, 40, 0.04)},
                               {"region_exclusion_inside_xy_ft", Value::cell_col(excluded)},
                               {"rail_xy_ft", Value::cell_col(rails)},
                               {"rail_width_ft", Value::col(widths)}});
}

void BM_HeatmapApplyRailsAndRegions(benchmark::State& state) {
    const Value heatmap = Value::filled(Dims(250, 200), -70);
    const Value start = Value::row({0, 0}), bin = Value::scalar(kBin), info = floor_rails_and_regions();
    for (auto _ : state) {
        benchmark::DoNotOptimize(halqon::geometry::heatmap_apply_rails_and_regions_info(heatmap, start, bin, info));
    }
}
BENCHMARK(BM_HeatmapApplyRailsAndRegions)->Unit(benchmark::kMillisecond);

void BM_HeatmapExtentToRailsAndRegionsLine(benchmark::State& state) {
    Value extent = Value::struct_array(Dims(1, 1), {"floor_id", "bin_ft", "rails_and_regions_info", "extent_xyxy_ft"});
    extent.set_field("floor_id", Value::text("floor-1"));
    extent.set_field("bin_ft", Value::scalar(kBin));
    extent.set_field("rails_and_regions_info", floor_rails_and_regions());
    extent.set_field("extent_xyxy_ft", Value::row({0, 0, 500, 400}));
    for (auto _ : state) {
        benchmark::DoNotOptimize(halqon::geometry::heatmap_extent_to_rails_and_regions_line(extent));
    }
}
BENCHMARK(BM_HeatmapExtentToRailsAndRegionsLine)->Unit(benchmark::kMillisecond);

// A rail of n points zig-zagging 10 ft up and down every 2 ft.
Value zigzag_rail(std::size_t n) {
    std::vector<double> d(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        d[k] = 2.0 * static_cast<double>(k);
        d[k + n] = (k % 2) ? 10.0 : 0.0;
    }
    return Value::from_vector<double>(Dims(n, 2), d);
}

void BM_BufferPolylineZigzag(benchmark::State& state) {
    const Value rail = zigzag_rail(static_cast<std::size_t>(state.range(0)));
    const Value width = Value::scalar(1.5);
    for (auto _ : state) benchmark::DoNotOptimize(halqon::geometry::buffer_polyline(rail, width));
}
BENCHMARK(BM_BufferPolylineZigzag)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

// A rail that runs over itself: the `period` points of a base rail, repeated
// until n points, each repetition shifted by 1e-3 ft in x and y.
Value repeating_rail(std::size_t n, std::size_t period) {
    std::vector<double> bx(period), by(period);
    for (std::size_t k = 0; k < period; ++k) {
        bx[k] = period == 2 ? 10.0 * static_cast<double>(k) : 3.0 * static_cast<double>(k) + (k % 3 == 1 ? 1.5 : 0);
        by[k] = period == 2 ? 0.0 : ((k * 7) % 5) * 1.2;
    }
    std::vector<double> d(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double shift = 1e-3 * static_cast<double>(k / period);
        d[k] = bx[k % period] + shift;
        d[k + n] = by[k % period] + shift;
    }
    return Value::from_vector<double>(Dims(n, 2), d);
}

// Arguments: points, period of the base rail.
void BM_BufferPolylineRepeating(benchmark::State& state) {
    const Value rail = repeating_rail(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const Value width = Value::scalar(1.5);
    for (auto _ : state) benchmark::DoNotOptimize(halqon::geometry::buffer_polyline(rail, width));
}
BENCHMARK(BM_BufferPolylineRepeating)
    ->ArgNames({"points", "period"})
    ->Args({1024, 2})
    ->Args({2048, 2})
    ->Args({250, 10})
    ->Args({500, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// An image of uniformly random values 0 .. levels - 1.
Value random_image(std::size_t rows, std::size_t cols, int levels) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> value(0, levels - 1);
    std::vector<double> d(rows * cols);
    for (double& v : d) v = value(rng);
    return Value::from_vector<double>(Dims(rows, cols), d);
}

void BM_ImageExtractContourRandom(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Value image = random_image(n, n, 256);
    std::size_t outlines = 0;
    for (auto _ : state) {
        const auto r = halqon::geometry::image_extract_contour_impl(image);
        outlines = r.image_contour.numel();
        benchmark::DoNotOptimize(outlines);
    }
    state.counters["outlines"] = static_cast<double>(outlines);
}
BENCHMARK(BM_ImageExtractContourRandom)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_ImageExtractContourRandomInt8(benchmark::State& state) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> value(-128, 127);
    std::vector<std::int8_t> d(616 * 18);
    for (auto& v : d) v = static_cast<std::int8_t>(value(rng));
    const Value image = Value::from_vector<std::int8_t>(Dims(616, 18), d);
    for (auto _ : state) benchmark::DoNotOptimize(halqon::geometry::image_extract_contour_impl(image));
}
BENCHMARK(BM_ImageExtractContourRandomInt8)->Unit(benchmark::kMillisecond);

// A closed serpentine of 4 m + 2 vertices: m teeth 1000 ft long, one above the
// other, and a return edge beside them; every tooth overlaps every other in x.
Value serpentine(std::size_t m) {
    std::vector<double> x, y;
    for (std::size_t i = 0; i < m; ++i) {
        const double y0 = 2.0 * static_cast<double>(i);
        for (const auto& [px, py] : {std::pair{0.0, y0}, {1000.0, y0}, {1000.0, y0 + 1}, {0.0, y0 + 1}}) {
            x.push_back(px);
            y.push_back(py);
        }
    }
    x.push_back(-1);
    y.push_back(2.0 * static_cast<double>(m) - 1);
    x.push_back(-1);
    y.push_back(0);
    std::vector<double> d(x);
    d.insert(d.end(), y.begin(), y.end());
    return Value::from_vector<double>(Dims(x.size(), 2), d);
}

void BM_PolygonValidateSerpentine(benchmark::State& state) {
    const Value polygon = serpentine(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(halqon::geometry::polygon_validate_impl(polygon));
}
BENCHMARK(BM_PolygonValidateSerpentine)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
