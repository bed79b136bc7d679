// Data-matrix "add" on one core: a first add of 20,000 samples from 50 APs at
// 4,000 or 20,000 client locations (200k and 1M cells), and an add of 1,000
// samples at 200 new locations onto the 1M-cell matrix, with the peak memory
// of that add. The cuts on a 1M-cell matrix whose odd APs are band 0: the
// band-a half, and the one-AP view of an AP heard at 400 rows.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/ops.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/dataset_merge_with_site_survey_tables.hpp"
#include "survey/rssi_dbm_filter_for_cal.hpp"
#include "survey/status_decode.hpp"
#include "survey/survey_table.hpp"

namespace {

using halqon::runtime::Value;
namespace survey = halqon::survey;

constexpr int kAps = 50;
const char* const kAntennas[] = {"CEILING-MOUNT-2G4", "CEILING-OMNI-2G4"};
const char* const kAntennas5G[] = {"CEILING-MOUNT-5G", "CEILING-OMNI-5G"};

// Samples at `locations` client positions over a 600 x 600 ft floor, each
// location heard by samples / locations APs; record r of a location is heard
// by AP (location + r * 7) mod 50. APs use two antennas at two tilts; with
// mixed_bands the odd APs are band 0.
Value dataset(int samples, int locations, int first_location, std::uint64_t seed, bool mixed_bands = false) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> pos(0, 600), rssi(-90, -40);
    const int per_location = samples / locations;
    std::vector<Value> records;
    records.reserve(static_cast<std::size_t>(samples));
    for (int l = 0; l < locations; ++l) {
        const Value client = Value::row({pos(rng), pos(rng), 3});
        for (int k = 0; k < per_location; ++k) {
            const int ap = (first_location + l + k * 7) % kAps;
            const bool band_a = mixed_bands && ap % 2 == 1;
            records.push_back(Value::make_struct({
                {"dataset_id", Value::scalar(1)},
                {"ap_mac_address", Value::text("00:00:00:00:00:" + std::to_string(10 + ap))},
                {"ap_floor_id", Value::text("F1")},
                {"ap_xyz_ft", Value::row({60.0 * (ap % 10), 120.0 * (ap / 10), 10})},
                {"ap_azimuth_rad", Value::scalar(0.1 * (ap % 7))},
                {"ap_elevation_rad", Value::scalar(ap % 4 < 2 ? 0 : 0.1745)},
                {"ap_antenna_name", Value::text(band_a ? kAntennas5G[ap / 2 % 2] : kAntennas[ap % 2])},
                {"ap_tx_power_dbm", Value::scalar(20)},
                {"ap_band", Value::scalar(band_a ? 0 : 1)},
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

// 20,000 locations, each heard by AP l mod 50 (one sample) or also by AP
// (l + 7) mod 50 of the other band (two samples).
const Value& mixed_1m_cells(int samples_per_location) {
    static const Value one = survey::datamatrix_add(Value(), dataset(20000, 20000, 0, 1, true));
    static const Value two = survey::datamatrix_add(Value(), dataset(40000, 20000, 0, 1, true));
    return samples_per_location == 1 ? one : two;
}

// Every location is heard on band a: 20,000 x 25 cells kept.
void BM_select_a_1M_cells(benchmark::State& state) {
    const Value& dm = mixed_1m_cells(2);
    const Value method = Value::text("select_a");
    const Value in[] = {dm};
    state.counters["rows"] =
        static_cast<double>(survey::datamatrix_impl(method, in).out1.field("client_hash_table").numel());
    for (auto _ : state) benchmark::DoNotOptimize(survey::datamatrix_impl(method, in));
}
BENCHMARK(BM_select_a_1M_cells)->Unit(benchmark::kMillisecond);

void BM_select_ap_by_ap_info_400_rows(benchmark::State& state) {
    const Value& dm = mixed_1m_cells(1);
    // AP 7's record as the survey holds it; it is heard at every 50th location.
    const Value ap = survey::dataset_get_ap_info(dataset(50, 50, 0, 3, true)).element(7);
    const Value method = Value::text("select_ap_by_ap_info");
    const Value in[] = {dm, ap};
    const survey::DatamatrixOutputs check = survey::datamatrix_impl(method, in, 2);
    state.counters["rows"] = static_cast<double>(check.out1.field("client_hash_table").numel());
    for (auto _ : state) benchmark::DoNotOptimize(survey::datamatrix_impl(method, in, 2));
}
BENCHMARK(BM_select_ap_by_ap_info_400_rows)->Unit(benchmark::kMillisecond);

}  // namespace

// The survey-table merge: a 10-minute walk of 6,000 reading slots by 30 APs
// (T = 200 ms, a third of the cells samples) through the whole request in both
// selection branches, and the sample selection alone on 20,000 x 50 cells
// holding 300k samples.
namespace {

struct Walk {
    survey::SurveyTable rssi, power, time, status;
};

// Slot s at 100 s + jitter ms; every AP hears a third of the slots. The status
// word carries the slot's sequence number, the AP's channel (1, 6 or 11) and
// the quality code: 0 or 1 (qualities 2 and 3), or 2 (quality 4) for the
// upper branch.
Walk walk(std::size_t slots, std::size_t aps, bool upper_branch, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> rssi(-95, -40), jitter(0, 20), u(0, 1);
    Walk w{survey::SurveyTable(slots, aps, survey::kEmptyCell), survey::SurveyTable(slots, aps, 15),
           survey::SurveyTable(slots, aps), survey::SurveyTable(slots, aps)};
    const double channels[] = {1, 6, 11};
    for (std::size_t c = 0; c < aps; ++c) {
        double t = 0;
        for (std::size_t s = 0; s < slots; ++s) {
            t = std::max(t, 100.0 * static_cast<double>(s) + jitter(rng));
            w.time(s, c) = t;
            const double code = upper_branch ? 2 : (u(rng) < 0.5 ? 0 : 1);
            const double seq = static_cast<double>(s % 4096);
            w.status(s, c) = seq * 4096 + code * 256 + channels[(c + s / 50) % 3];
            if (u(rng) < 1.0 / 3) w.rssi(s, c) = std::round(rssi(rng));
        }
    }
    return w;
}

Value template_of(std::size_t aps) {
    std::vector<Value> records;
    for (std::size_t k = 0; k < aps; ++k) {
        records.push_back(Value::make_struct({
            {"dataset_id", Value::scalar(1)},
            {"ap_mac_address", Value::text("00:00:00:00:01:" + std::to_string(10 + k))},
            {"ap_floor_id", Value::text("F1")},
            {"ap_xyz_ft", Value::row({40.0 * static_cast<double>(k % 6), 60.0 * static_cast<double>(k / 6), 10})},
            {"ap_azimuth_rad", Value::scalar(0)},
            {"ap_elevation_rad", Value::scalar(0)},
            {"ap_antenna_name", Value::text("CEILING-MOUNT-2G4")},
            {"ap_tx_power_dbm", Value::scalar(20)},
            {"ap_band", Value::scalar(1)},
            {"ap_rssi_dbm", Value::scalar(0)},
            {"client_floor_id", Value::text("F1")},
            {"client_xyz_ft", Value::row({0, 0, 0})},
            {"client_tx_power_dbm", Value::scalar(0)},
            {"pair_id", Value::scalar(0)},
            {"count", Value::scalar(1)},
        }));
    }
    return halqon::runtime::vertcat(std::span<const Value>(records));
}

void merge_walk(benchmark::State& state, bool upper_branch) {
    const Walk w = walk(6000, 30, upper_branch, 7);
    const Value templ = template_of(30);
    const Value rssi = survey::to_value(w.rssi), power = survey::to_value(w.power), time = survey::to_value(w.time),
                status = survey::to_value(w.status);
    const Value mask = Value::scalar(15), stop = Value::scalar(600000), start = Value::row({0, 0, 3}),
                end = Value::row({300, 200, 3}), period = Value::scalar(200);
    std::size_t rows = 0;
    for (auto _ : state) {
        const Value d = survey::dataset_merge_with_site_survey_tables(templ, rssi, power, time, status, mask, stop,
                                                                      start, end, period);
        rows = d.numel();
        benchmark::DoNotOptimize(d);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_merge_walk_weighted_and_window_max(benchmark::State& state) { merge_walk(state, false); }
void BM_merge_walk_window_last(benchmark::State& state) { merge_walk(state, true); }
BENCHMARK(BM_merge_walk_weighted_and_window_max)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_walk_window_last)->Unit(benchmark::kMillisecond);

// 20,000 x 50 cells, 300k samples (three tenths), qualities 2 and 3, with
// sequence numbers and channels: the weighted filter, the phase and the
// window-max filter.
void BM_sample_selection_20000x50(benchmark::State& state) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    const std::size_t slots = 20000, aps = 50;
    Walk w = walk(slots, aps, false, 3);
    for (double& r : w.rssi.v) r = u(rng) < 0.3 ? -40 - std::floor(55 * u(rng)) : survey::kEmptyCell;
    const survey::StatusFields f = survey::status_decode(w.status, 15);
    std::size_t kept = 0;
    for (auto _ : state) {
        const survey::FilteredTables out = survey::rssi_dbm_filter_for_cal(w.rssi, w.time, f.seq_num, f.is_11b,
                                                                           f.packet_quality, f.channel, 200);
        kept = 0;
        for (double r : out.rssi_dbm.v) kept += survey::holds_sample(r);
        benchmark::DoNotOptimize(out);
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_sample_selection_20000x50)->Unit(benchmark::kMillisecond);

}  // namespace
