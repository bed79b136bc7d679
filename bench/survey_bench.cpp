// Data-matrix "add" on one core: a first add of 20,000 samples from 50 APs at
// 4,000 or 20,000 client locations (200k and 1M cells), and an add of 1,000
// samples at 200 new locations onto the 1M-cell matrix, with the peak memory
// of that add. The cuts on a 1M-cell matrix whose odd APs are band 0: the
// band-a half, and the one-AP view of an AP heard at 400 rows.
// The site-survey store: a corrected map on a survey holding that matrix,
// the heat-map info (on 1, 2, 4 and 8 workers) of 20 APs (50 walls) without and with a 20,000-sample
// dataset, and "init" with that dataset, each beside its bare heat maps. The
// heat-map info of a 20-AP data matrix (50 walls) from scratch and from
// prepared terms, cycling through search-like models, plain and as location
// maps (an allowed region with one excluded block).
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

#include "bridge/globals.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "runtime/ops.hpp"
#include "runtime/parallel.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/dataset_merge_with_site_survey_tables.hpp"
#include "survey/rssi_dbm_filter_for_cal.hpp"
#include "survey/status_decode.hpp"
#include "survey/survey_table.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "survey/site_survey_impl.hpp"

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

// --- the site-survey store -------------------------------------------------------

const Value kPlmodel = Value::row({-3.3, -47, 7});
Value S(double v) { return Value::scalar(v); }

// Floor F1 with n walls of 10 to 80 ft over the 600 x 600 ft area, types 1 to 7.
Value floor_f1(int n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> pos(0, 600), len(10, 80), ang(0, 6.283185307179586);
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
    return Value::make_struct({{"floor_id", Value::text("F1")}, {"wall", w}, {"rails_and_regions_info", Value()}});
}

void reset_store() {
    halqon::bridge::global(halqon::bridge::Global::site_survey_handle) = Value();
    halqon::bridge::global(halqon::bridge::Global::site_survey_list) = Value();
}

// AP 7 of the mixed-band matrix, heard at 400 rows, on a survey holding the
// 1M-cell matrix; beside it the same corrected map without the store.
void BM_site_survey_compute_heatmap_1M_cells(benchmark::State& state) {
    reset_store();
    const Value d = dataset(20000, 20000, 0, 1, true);
    const Value handle = survey::site_survey_impl(Value::text("init"), d).out1;
    const Value ap = survey::dataset_get_ap_info(dataset(50, 50, 0, 3, true)).element(7);
    const Value floors = floor_f1(0);
    const Value method = Value::text("ap_info_compute_heatmap");
    for (auto _ : state)
        benchmark::DoNotOptimize(survey::site_survey_impl(method, handle, kPlmodel, ap, S(4), S(-112), S(50000),
                                                          floors, S(0), S(1)));
    survey::site_survey_impl(Value::text("finish"), handle);
}
BENCHMARK(BM_site_survey_compute_heatmap_1M_cells)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_bare_corrected_heatmap_400_rows(benchmark::State& state) {
    const Value& dm = mixed_1m_cells(1);
    const Value ap = survey::dataset_get_ap_info(dataset(50, 50, 0, 3, true)).element(7);
    const Value column = survey::datamatrix_select_ap_by_ap_info(dm, ap).datamatrix;
    const Value floors = halqon::radio::floorplan_info_validate(floor_f1(0), S(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(halqon::radio::plmodel_compute_heatmap_impl(kPlmodel, ap, S(4), S(-112), S(50000),
                                                                             floors, S(0), S(1), column));
}
BENCHMARK(BM_bare_corrected_heatmap_400_rows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// APs 0..19 of the 50-AP layout, as the 4,000-location dataset holds them.
Value twenty_aps() {
    const Value all = survey::dataset_get_ap_info(dataset(50, 50, 0, 3));
    std::vector<Value> v;
    for (std::size_t k = 0; k < 20; ++k) v.push_back(all.element(k));
    return halqon::runtime::vertcat(std::span<const Value>(v));
}
const Value& dataset_4000_locations() {
    static const Value d = dataset(20000, 4000, 0, 1);
    return d;
}
Value plmodel_info() {
    return Value::make_struct({{"a", Value::row({-3.0, -40, 7})},
                               {"bg", kPlmodel},
                               {"client_tx_power_dbm_is_swept", S(0)}});
}

// Milliseconds of real time at 1, 2, 4 and 8 workers, medians of 5. The CPU
// column is the whole process's (every worker's), so CPU per call shows how
// much the split costs beside what it saves.
void on_1_to_8_workers(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->ArgName("workers")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

void heatmap_info(benchmark::State& state, bool site_survey) {
    const Value aps = twenty_aps(), floors = floor_f1(50), info = plmodel_info();
    const Value dataset = site_survey ? dataset_4000_locations() : Value();
    const Value method = Value::text("ap_info_compute_heatmap_info");
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(survey::site_survey_impl(method, info, aps, S(4), S(-112), S(50000), floors, S(0),
                                                          S(site_survey ? 1 : 0), dataset));
}
void BM_heatmap_info_20_aps_50_walls(benchmark::State& s) { heatmap_info(s, false); }
void BM_heatmap_info_20_aps_50_walls_survey_20000(benchmark::State& s) { heatmap_info(s, true); }
BENCHMARK(BM_heatmap_info_20_aps_50_walls)
    ->Apply(on_1_to_8_workers);
BENCHMARK(BM_heatmap_info_20_aps_50_walls_survey_20000)
    ->Apply(on_1_to_8_workers);

// The data matrix of APs 0..19, one sample each, and models that change only
// slope and gain.
void datamatrix_heatmap_info(benchmark::State& state, bool with_terms, double location) {
    const Value dm = survey::datamatrix_add(Value(), dataset(20, 20, 0, 3));
    // The floor's outline as the allowed region, with one excluded block.
    Value floor = floor_f1(50);
    floor.set_field("rails_and_regions_info",
                    Value::make_struct({{"region_exclusion_outside_xy_ft",
                                         Value::matrix_rows(5, 2, {0, 0, 0, 600, 600, 600, 600, 0, 0, 0})},
                                        {"region_exclusion_inside_xy_ft",
                                         Value::cell_col({Value::matrix_rows(
                                             5, 2, {200, 200, 200, 300, 320, 300, 320, 200, 200, 200})})},
                                        {"rail_xy_ft", Value::cell(0, 1)},
                                        {"rail_width_ft", Value::zeros(0, 1)}}));
    const Value floors = halqon::radio::floorplan_info_validate(floor, S(1));
    std::vector<Value> infos;
    for (double slope : {-3.3, -3.1, -3.5, -2.9})
        for (double gain : {-47.0, -44.0, -50.0})
            infos.push_back(Value::make_struct({{"a", Value::row({slope, gain + 4, 7})},
                                                {"bg", Value::row({slope, gain, 7})},
                                                {"client_tx_power_dbm_is_swept", S(0)}}));
    survey::HeatmapTermsCache terms;
    survey::HeatmapTermsCache* t = with_terms ? &terms : nullptr;
    auto run = [&](const Value& info) {
        return survey::site_survey_datamatrix_compute_heatmap_info(info, dm, S(4), S(-112), S(50000), floors,
                                                                   S(location), S(0), t);
    };
    if (with_terms)
        for (const Value& info : infos) run(info);
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run(infos[k++ % infos.size()]));
}
void BM_datamatrix_heatmap_info_20_aps_50_walls(benchmark::State& s) { datamatrix_heatmap_info(s, false, 0); }
void BM_datamatrix_heatmap_info_20_aps_50_walls_terms(benchmark::State& s) { datamatrix_heatmap_info(s, true, 0); }
void BM_datamatrix_location_heatmap_info_20_aps_50_walls(benchmark::State& s) { datamatrix_heatmap_info(s, false, 1); }
void BM_datamatrix_location_heatmap_info_20_aps_50_walls_terms(benchmark::State& s) {
    datamatrix_heatmap_info(s, true, 1);
}
BENCHMARK(BM_datamatrix_heatmap_info_20_aps_50_walls)
    ->Apply(on_1_to_8_workers);
BENCHMARK(BM_datamatrix_heatmap_info_20_aps_50_walls_terms)
    ->Apply(on_1_to_8_workers);
BENCHMARK(BM_datamatrix_location_heatmap_info_20_aps_50_walls)
    ->Apply(on_1_to_8_workers);
BENCHMARK(BM_datamatrix_location_heatmap_info_20_aps_50_walls_terms)
    ->Apply(on_1_to_8_workers);

// The 20 maps one by one without the builder, plain or corrected by each AP's
// own column of the 4,000-location matrix.
void bare_maps(benchmark::State& state, bool site_survey) {
    const Value aps = twenty_aps();
    const Value floors = halqon::radio::floorplan_info_validate(floor_f1(50), S(1));
    std::vector<Value> columns(20);
    if (site_survey) {
        const Value dm = survey::datamatrix_add(Value(), dataset_4000_locations());
        for (std::size_t k = 0; k < 20; ++k)
            columns[k] = survey::datamatrix_select_ap_by_ap_info(dm, aps.element(k)).datamatrix;
    }
    for (auto _ : state) {
        for (std::size_t k = 0; k < 20; ++k) {
            const Value ap = aps.element(k);
            const Value& plmodel = ap.field("band").scalar_value() == 0 ? plmodel_info().field("a") : kPlmodel;
            benchmark::DoNotOptimize(halqon::radio::plmodel_compute_heatmap_impl(
                plmodel, ap, S(4), S(-112), S(50000), floors, S(0), S(site_survey ? 1 : 0), columns[k]));
        }
    }
}
void BM_bare_20_maps_50_walls(benchmark::State& s) { bare_maps(s, false); }
void BM_bare_20_corrected_maps_50_walls(benchmark::State& s) { bare_maps(s, true); }
BENCHMARK(BM_bare_20_maps_50_walls)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_bare_20_corrected_maps_50_walls)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_site_survey_init_20000_samples(benchmark::State& state) {
    reset_store();
    const Value& d = dataset_4000_locations();
    const Value init = Value::text("init"), finish = Value::text("finish");
    for (auto _ : state) {
        const Value handle = survey::site_survey_impl(init, d).out1;
        state.PauseTiming();
        survey::site_survey_impl(finish, handle);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_site_survey_init_20000_samples)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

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
