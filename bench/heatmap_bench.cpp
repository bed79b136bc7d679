// One AP's heat map on a grid of about 50000 bins (223 x 222 at 4 ft), with
// 0, 50 or 500 walls, and with 500 walls plus a correction by 200 measurements;
// and the same 50-wall map finished from prepared terms, cycling through the
// calibration search's slopes and gains once the terms cover all of them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "radio/heatmap_terms.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Dims;
using halqon::runtime::Value;

Value ap_record() {
    return Value::make_struct({{"mac_address", Value::text("00:11:22:33:44:55")},
                               {"floor_id", Value::text("floor-1")},
                               {"xyz_ft", Value::row({3.5, -7.25, 10})},
                               {"azimuth_rad", Value::scalar(0.3)},
                               {"elevation_rad", Value::scalar(0)},
                               {"tx_power_dbm", Value::scalar(20)},
                               {"band", Value::scalar(0)},
                               {"antenna_name", Value::text("INTERNAL-OMNI-3")}});
}

// Walls of 10 to 80 ft in random directions over the grid, types 1 to 7.
Value floor_with_walls(int n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> pos(-440, 440), len(10, 80), ang(0, 6.283185307179586);
    Value w = Value::zeros(static_cast<std::size_t>(n), 5);
    auto v = w.mutable_view<double>();
    for (int k = 0; k < n; ++k) {
        const double x = pos(rng), y = pos(rng), l = len(rng), a = ang(rng);
        v(k, 0) = x;
        v(k, 1) = x + l * std::cos(a);
        v(k, 2) = y;
        v(k, 3) = y + l * std::sin(a);
        v(k, 4) = 1 + k % 7;
    }
    return Value::make_struct({{"floor_id", Value::text("floor-1")}, {"wall", w}, {"rails_and_regions_info", Value()}});
}

// The AP's column of a data matrix with n surveyed client positions around it.
Value survey_column(std::size_t n) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pos(-300, 300), rssi(-90, -50);
    Value xyz = Value::zeros(n, 3);
    std::vector<double> txp(n, 15), r(n), count(n, 4);
    auto x = xyz.mutable_view<double>();
    for (std::size_t k = 0; k < n; ++k) {
        x(k, 0) = pos(rng);
        x(k, 1) = pos(rng);
        x(k, 2) = 3;
        r[k] = rssi(rng);
    }
    return Value::make_struct(
        {{"client_hash_table", Value::zeros(n, 1)},
         {"client_info", Value::make_struct({{"xyz_ft", xyz}})},
         {"link_info", Value::make_struct({{"client_tx_power_dbm", Value::col(txp)},
                                           {"ap_rssi_dbm", Value::col(r)},
                                           {"count", Value::col(count)}})},
         {"ap_info", Value::make_struct({{"tx_power_dbm", Value::scalar(20)}, {"xyz_ft", Value::row({3.5, -7.25, 10})}})}});
}

void run(benchmark::State& state, int walls, bool survey) {
    const Value plmodel = Value::row({-3.3, -40, 7});
    const Value ap = ap_record();
    const Value floors = floor_with_walls(walls);
    const Value column = survey ? survey_column(200) : Value();
    std::size_t bins = 0;
    for (auto _ : state) {
        auto r = halqon::radio::plmodel_compute_heatmap_impl(plmodel, ap, Value::scalar(4), Value::scalar(-112),
                                                             Value::scalar(50000), floors, Value::scalar(0),
                                                             Value::scalar(survey ? 1 : 0), column);
        bins = r.heatmap.numel();
        benchmark::DoNotOptimize(r.heatmap);
    }
    state.counters["bins"] = static_cast<double>(bins);
}

void BM_Heatmap_0_walls(benchmark::State& s) { run(s, 0, false); }
void BM_Heatmap_50_walls(benchmark::State& s) { run(s, 50, false); }
void BM_Heatmap_500_walls(benchmark::State& s) { run(s, 500, false); }
void BM_Heatmap_500_walls_survey_200(benchmark::State& s) { run(s, 500, true); }

void BM_Heatmap_50_walls_from_terms(benchmark::State& state) {
    const Value ap = ap_record();
    const Value floors = floor_with_walls(50);
    std::vector<Value> models;
    for (double slope : {-3.3, -3.1, -3.5, -2.9, -3.7, -2.7, -4.0})
        for (double gain : {-47.0, -44.0, -50.0}) models.push_back(Value::row({slope, gain, 7}));
    halqon::radio::HeatmapTerms terms;
    auto map = [&](const Value& plmodel) {
        return halqon::radio::plmodel_compute_heatmap_impl(plmodel, ap, Value::scalar(4), Value::scalar(-112),
                                                           Value::scalar(50000), floors, Value::scalar(0),
                                                           Value::scalar(0), Value(), &terms);
    };
    for (const Value& m : models) map(m);
    std::size_t k = 0, bins = 0;
    for (auto _ : state) {
        auto r = map(models[k++ % models.size()]);
        bins = r.heatmap.numel();
        benchmark::DoNotOptimize(r.heatmap);
    }
    state.counters["bins"] = static_cast<double>(bins);
    state.counters["lattice_bins"] = static_cast<double>(terms.nx() * terms.ny());
}

BENCHMARK(BM_Heatmap_0_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_50_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_500_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_500_walls_survey_200)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_50_walls_from_terms)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
