// Data-matrix "add" on one core: a first add of 20,000 samples from 50 APs at
// 4,000 or 20,000 client locations (200k and 1M cells), and an add of 1,000
// samples at 200 new locations onto the 1M-cell matrix, with the peak memory
// of that add.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/ops.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"

namespace {

using halqon::runtime::Value;
namespace survey = halqon::survey;

constexpr int kAps = 50;
const char* const kAntennas[] = {"CEILING-MOUNT-2G4", "CEILING-OMNI-2G4"};

// Samples at `locations` client positions over a 600 x 600 ft floor, each
// location heard by samples / locations APs; record r of a location is heard
// by AP (location + r * 7) mod 50. APs use two antennas at two tilts.
Value dataset(int samples, int locations, int first_location, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> pos(0, 600), rssi(-90, -40);
    const int per_location = samples / locations;
    std::vector<Value> records;
    records.reserve(static_cast<std::size_t>(samples));
    for (int l = 0; l < locations; ++l) {
        const Value client = Value::row({pos(rng), pos(rng), 3});
        for (int k = 0; k < per_location; ++k) {
            const int ap = (first_location + l + k * 7) % kAps;
            records.push_back(Value::make_struct({
                {"dataset_id", Value::scalar(1)},
                {"ap_mac_address", Value::text("00:00:00:00:00:" + std::to_string(10 + ap))},
                {"ap_floor_id", Value::text("F1")},
                {"ap_xyz_ft", Value::row({60.0 * (ap % 10), 120.0 * (ap / 10), 10})},
                {"ap_azimuth_rad", Value::scalar(0.1 * (ap % 7))},
                {"ap_elevation_rad", Value::scalar(ap % 4 < 2 ? 0 : 0.1745)},
                {"ap_antenna_name", Value::text(kAntennas[ap % 2])},
                {"ap_tx_power_dbm", Value::scalar(20)},
                {"ap_band", Value::scalar(1)},
                {"ap_rssi_dbm", Value::scalar(rssi(rng))},
                {"client_floor_id", Value::text("F1")},
                {"client_xyz_ft", client},
                {"client_tx_power_dbm", Value::scalar(16)},
                {"pair_id", Value::scalar(0)},
                {"count", Value::scalar(1)},
            }));
        }
    }
    return halqon::runtime::vertcat(std::span<const Value>(records));
}

void first_add(benchmark::State& state, int locations) {
    const Value d = dataset(20000, locations, 0, 1);
    benchmark::DoNotOptimize(survey::datamatrix_add(Value(), d));  // fills the pattern cache
    for (auto _ : state) benchmark::DoNotOptimize(survey::datamatrix_add(Value(), d));
}

void BM_add_first_4000_locations(benchmark::State& state) { first_add(state, 4000); }
void BM_add_first_20000_locations(benchmark::State& state) { first_add(state, 20000); }
BENCHMARK(BM_add_first_4000_locations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_first_20000_locations)->Unit(benchmark::kMillisecond);

// Resident and peak resident memory of the process in MB; the peak can be
// reset to the current size, after freed heap memory went back to the system,
// so that the peak shows what one add itself takes.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    return 0;
}
void reset_peak() {
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void BM_add_200_new_locations_onto_1M_cells(benchmark::State& state) {
    const Value dm = survey::datamatrix_add(Value(), dataset(20000, 20000, 0, 1));
    const Value more = dataset(1000, 200, 20000, 2);
    benchmark::DoNotOptimize(survey::datamatrix_add(dm, more));
    for (auto _ : state) benchmark::DoNotOptimize(survey::datamatrix_add(dm, more));
    reset_peak();
    const double before = status_mb("VmRSS:");
    // One add onto memory the process has to fault in afresh, as a first
    // call after a quiet spell would.
    const auto start = std::chrono::steady_clock::now();
    {
        const Value grown = survey::datamatrix_add(dm, more);
        benchmark::DoNotOptimize(grown);
    }
    const double cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double peak = status_mb("VmHWM:");
    state.counters["cold_add_ms"] = cold_ms;
    state.counters["rss_before_MB"] = before;
    state.counters["peak_MB"] = peak;
    state.counters["add_peak_MB"] = peak - before;
}
BENCHMARK(BM_add_200_new_locations_onto_1M_cells)->Unit(benchmark::kMillisecond);

}  // namespace
