// The location's input stage: the floor and AP choice of one client, and the
// checks and normalisation of location_info (its maps are shared, not copied);
// the location itself; the batch location and its quality table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "bridge/parameter_table.hpp"
#include "location/lcs_node_locate_impl.hpp"
#include "location/location_compute_quality.hpp"
#include "location/location_info_validate.hpp"
#include "location/location_probability_kernel.hpp"
#include "location/node_locate_all.hpp"
#include "location/node_locate_expected_location.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "runtime/cputime.hpp"
#include "runtime/ops.hpp"
#include "runtime/parallel.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Dims;
using halqon::runtime::Value;

// 20 APs on 2 floors, two radios at each place (10 pair_id groups), 4-ft maps of 60 x 50 bins.
Value prep_info() {
    std::vector<Value> aps;
    for (int k = 0; k < 20; ++k) {
        const double x = 20.0 * (k / 2 % 5), y = 40.0 * (k / 10);
        aps.push_back(Value::make_struct({{"ap_floor_id", Value::text(k < 10 ? "floor-1" : "floor-2")},
                                          {"ap_xyz_ft", Value::row({x, y, 10})},
                                          {"start_ft", Value::row({x - 120, y - 100})},
                                          {"heatmap_size", Value::row({60, 50})},
                                          {"bin_ft", Value::scalar(4)},
                                          {"ap_rssi_dbm", Value::scalar(-45.0 - 2.5 * k)},
                                          {"client_tx_power_dbm", Value::scalar(15)},
                                          {"pair_id", Value::scalar(k / 2)}}));
    }
    return halqon::runtime::vertcat(std::span<const Value>(aps));
}

void BM_NodeLocatePrepare(benchmark::State& state) {
    const Value info = prep_info();
    for (auto _ : state) {
        auto r = halqon::location::node_locate_prepare_impl(info);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_NodeLocatePrepare);

// 8 APs with 224 x 224 int8 maps on 2-ft bins.
Value location_info() {
    std::vector<Value> aps;
    std::vector<std::int8_t> bins(224 * 224);
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = static_cast<std::int8_t>(-40 - static_cast<int>(i % 80));
    const Value map = Value::from_vector<std::int8_t>(Dims(224, 224), bins);
    for (int k = 0; k < 8; ++k) {
        aps.push_back(Value::make_struct({{"start_ft", Value::row({2.0 * k, 4})},
                                          {"bin_ft", Value::scalar(2)},
                                          {"heatmap", map},
                                          {"plmodel_stddev_db", Value::scalar(7)},
                                          {"heatmap_tx_power_dbm", Value::scalar(20)},
                                          {"ap_rssi_dbm", Value::scalar(-50.0 - 4 * k)},
                                          {"client_tx_power_dbm", Value::scalar(15)},
                                          {"client_tx_power_dbm_is_swept", Value::scalar(1)}}));
    }
    return halqon::runtime::vertcat(std::span<const Value>(aps));
}

void BM_LocationInfoValidate(benchmark::State& state) {
    const Value info = location_info();
    const Value rails;
    for (auto _ : state) {
        auto r = halqon::location::location_info_validate(true, info, rails);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LocationInfoValidate);

// The location itself: a 224 x 224 grid (1-ft bins), 8 APs with log-distance
// maps covering it, the four default offsets, no rails. heard: APs that heard
// the client (the others are silent); fractional: double maps off the whole dB.
Value locate_info(int heard, bool fractional, bool noisy = false) {
    constexpr std::size_t n = 224;
    std::vector<Value> aps;
    for (int k = 0; k < 8; ++k) {
        const double ax = 20.0 + 60.0 * (k % 4), ay = k < 4 ? 30.0 : 190.0;
        std::vector<double> v(n * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                const double d = std::hypot(static_cast<double>(i) + 0.5 - ax, static_cast<double>(j) + 0.5 - ay);
                v[i + j * n] = std::fmax(-127, -35 - 30 * std::log10(std::fmax(d, 1)));
            }
        Value map;
        if (fractional) {
            for (double& x : v) x += 0.37;
            map = Value::matrix(n, n, v);
        } else {
            std::vector<std::int8_t> c(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                // noisy: a fixed scatter of -1, 0 or +1 dB, so that neighbouring bins seldom share all codes
                const long d = noisy ? static_cast<long>((i * 2654435761u + static_cast<std::size_t>(k) * 40503u) >> 13) % 3 - 1 : 0;
                c[i] = static_cast<std::int8_t>(std::lround(v[i]) + d);
            }
            map = Value::from_vector<std::int8_t>(Dims(n, n), c);
        }
        aps.push_back(Value::make_struct({{"start_ft", Value::row({0, 0})},
                                          {"bin_ft", Value::scalar(1)},
                                          {"heatmap", map},
                                          {"plmodel_stddev_db", Value::scalar(6)},
                                          {"heatmap_tx_power_dbm", Value::scalar(15)},
                                          {"ap_rssi_dbm", Value::scalar(k < heard ? -60.0 - 2 * k : std::nan(""))},
                                          {"client_tx_power_dbm", Value::scalar(15)},
                                          {"client_tx_power_dbm_is_swept", Value::scalar(1)}}));
    }
    return halqon::runtime::vertcat(std::span<const Value>(aps));
}

// L1: 8 heard, int8 maps; L2: 4 heard + 4 silent, int8; L3: L2 with fractional double maps.
void BM_LcsNodeLocate(benchmark::State& state) {
    const Value info = locate_info(static_cast<int>(state.range(0)), state.range(1) != 0);
    const Value rect = Value::row({0, 0, 224, 224});
    const Value level = Value::scalar(-90);
    for (auto _ : state) {
        auto r = halqon::location::lcs_node_locate_impl(info, rect, level);
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(halqon::location::kernel::path_name());
}
BENCHMARK(BM_LcsNodeLocate)->ArgNames({"heard", "fractional"})->Args({8, 0})->Args({4, 0})->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

// The likelihood kernel alone on the same stacks. With no AP every bin is
// alike and is worked out once: what is left is the pass over the bins, the
// total and the shares (BM_LocationExp times the exponentials).
void BM_LocationLikelihood(benchmark::State& state) {
    namespace kernel = halqon::location::kernel;
    const int aps = static_cast<int>(state.range(0));
    const bool baseline = state.range(3) != 0;
    const Value info = locate_info(static_cast<int>(state.range(1)), state.range(2) != 0);
    auto normalised = halqon::location::location_info_validate(true, info, Value());
    normalised.aps.resize(static_cast<std::size_t>(aps));
    const auto stack = halqon::location::build_heatmap_stack(normalised, 1, {0, 0, 224, 224}, false);
    const std::vector<double> sigma(8, 6.0), offsets = {-2, 0, 2, 4};
    std::vector<double> rssi;
    for (const auto& ap : normalised.aps) rssi.push_back(ap.ap_rssi_dbm);
    for (auto _ : state) {
        auto p = halqon::location::heatmap_all_compute_location_probability(
            stack, sigma, rssi, offsets, -90, baseline ? kernel::compute_baseline : nullptr);
        benchmark::DoNotOptimize(p);
    }
    state.counters["terms"] = static_cast<double>(stack.bins() * static_cast<std::size_t>(aps) * offsets.size());
    state.counters["exps"] = static_cast<double>(stack.bins() * offsets.size());
    state.SetLabel(baseline ? "baseline" : kernel::path_name());
}
BENCHMARK(BM_LocationLikelihood)->ArgNames({"aps", "heard", "fractional", "baseline"})
    ->ArgsProduct({{0}, {0}, {0}, {0, 1}})->ArgsProduct({{8}, {8, 4}, {0}, {0, 1}})->Args({8, 4, 1, 0})
    ->Args({8, 4, 1, 1})->Unit(benchmark::kMillisecond);

// 8 heard APs on int8 maps whose codes are scattered by a decibel, so that
// hardly a bin repeats its neighbours: the cost of looking for repeats where
// they do not pay.
void BM_LocationLikelihoodScatteredCodes(benchmark::State& state) {
    const Value info = locate_info(8, false, true);
    const auto normalised = halqon::location::location_info_validate(true, info, Value());
    const auto stack = halqon::location::build_heatmap_stack(normalised, 1, {0, 0, 224, 224}, false);
    const std::vector<double> sigma(8, 6.0), offsets = {-2, 0, 2, 4};
    std::vector<double> rssi;
    for (const auto& ap : normalised.aps) rssi.push_back(ap.ap_rssi_dbm);
    for (auto _ : state) {
        auto p = halqon::location::heatmap_all_compute_location_probability(stack, sigma, rssi, offsets, -90);
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(halqon::location::kernel::path_name());
}
BENCHMARK(BM_LocationLikelihoodScatteredCodes)->Unit(benchmark::kMillisecond);

// The kernels' exponential over a grid of 200 704 values in [-400, 0] (the
// size of the sweep above), and std::exp on the same values for reference.
// kind: 0 the run-time choice, 1 the baseline build, 2 std::exp, 3 Eigen's
// packet exp (the kernels' former exponential, in this file's instruction set).
void BM_LocationExp(benchmark::State& state) {
    namespace kernel = halqon::location::kernel;
    const int kind = static_cast<int>(state.range(0));
    std::vector<double> x(224 * 224 * 4), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = -400.0 * std::fmod(0.6180339887498949 * static_cast<double>(i), 1.0);
    for (auto _ : state) {
        if (kind == 2) {
            for (std::size_t i = 0; i < x.size(); ++i) y[i] = std::exp(x[i]);
        } else if (kind == 3) {
            using P = Eigen::internal::Packet2d;
            for (std::size_t i = 0; i + 2 <= x.size(); i += 2)
                Eigen::internal::pstoreu(y.data() + i, Eigen::internal::pexp(Eigen::internal::ploadu<P>(x.data() + i)));
        } else if (kind == 1 || !kernel::avx2_available()) {
            kernel::exp_nonpositive_baseline(x.data(), x.size(), y.data());
        } else {
            kernel::exp_nonpositive_avx2(x.data(), x.size(), y.data());
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(x.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.SetLabel(kind == 3   ? "Eigen (SSE2)"
                   : kind == 2 ? "std::exp"
                   : kind == 1 || !kernel::avx2_available() ? "baseline"
                                                            : "avx2");
}
BENCHMARK(BM_LocationExp)->ArgNames({"kind"})->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// The stack alone.
void BM_HeatmapStack(benchmark::State& state) {
    const Value info = locate_info(8, state.range(0) != 0);
    const auto normalised = halqon::location::location_info_validate(true, info, Value());
    for (auto _ : state) {
        auto st = halqon::location::build_heatmap_stack(normalised, 1, {0, 0, 224, 224}, false);
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_HeatmapStack)->ArgNames({"fractional"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- batch location and quality ------------------------------------------------

// A data matrix of 500 clients and 20 APs on one 224 x 224 ft floor (APs on a
// 5 x 4 grid), each client sampled by its 8 nearest APs; pair_id 0 throughout,
// so the floor and AP choice keeps every candidate. The heat maps (1-ft bins,
// covering the floor) are int8, or fractional doubles.
struct Batch {
    Value heatmap_info, datamatrix;
};

using Points = std::vector<std::array<double, 2>>;

struct MapColumns {
    double bin_ft, plmodel_stddev_db, heatmap_tx_power_dbm, client_tx_power_dbm_is_swept;
};

// The two records of a batch on one floor: the maps of the APs with their
// starts (Na x 2, column-major) and shared settings, and the data matrix of the
// clients and APs with their order and RSSI matrices (clients x APs).
Batch batch_records(const Points& ap_xy, const Points& client_xy, Value maps, std::vector<double> start,
                    const MapColumns& m, std::vector<double> order, std::vector<double> rssi, double client_tx_dbm) {
    const std::size_t na = ap_xy.size(), nc = client_xy.size();
    const auto column = [](std::size_t rows, double v) { return Value::filled(Dims(rows, 1), v); };
    Value heatmap_info = Value::make_struct({{"heatmap", std::move(maps)},
                                             {"start_ft", Value::matrix(na, 2, start)},
                                             {"bin_ft", column(na, m.bin_ft)},
                                             {"plmodel_stddev_db", column(na, m.plmodel_stddev_db)},
                                             {"heatmap_tx_power_dbm", column(na, m.heatmap_tx_power_dbm)},
                                             {"client_tx_power_dbm_is_swept",
                                              column(na, m.client_tx_power_dbm_is_swept)}});
    std::vector<double> client_xyz(nc * 3, 3), ap_xyz(na * 3, 10);
    Value client_keys = Value::cell(nc, 1), client_floor = Value::cell(nc, 1);
    Value ap_keys = Value::cell(na, 1), ap_floor = Value::cell(na, 1);
    for (std::size_t k = 0; k < na; ++k) {
        ap_keys.set_cell(k, Value::text("ap-" + std::to_string(k)));
        ap_floor.set_cell(k, Value::text("F1"));
        ap_xyz[k] = ap_xy[k][0];
        ap_xyz[k + na] = ap_xy[k][1];
    }
    for (std::size_t i = 0; i < nc; ++i) {
        client_keys.set_cell(i, Value::text("client-" + std::to_string(i)));
        client_floor.set_cell(i, Value::text("F1"));
        client_xyz[i] = client_xy[i][0];
        client_xyz[i + nc] = client_xy[i][1];
    }
    Value datamatrix = Value::make_struct(
        {{"client_hash_table", client_keys},
         {"client_info",
          Value::make_struct({{"floor_id", client_floor}, {"xyz_ft", Value::matrix(nc, 3, client_xyz)}})},
         {"ap_hash_table", ap_keys},
         {"ap_info", Value::make_struct({{"floor_id", ap_floor}, {"xyz_ft", Value::matrix(na, 3, ap_xyz)}})},
         {"link_info", Value::make_struct({{"order", Value::matrix(nc, na, order)},
                                           {"ap_rssi_dbm", Value::matrix(nc, na, rssi)},
                                           {"client_tx_power_dbm", Value::filled(Dims(nc, na), client_tx_dbm)},
                                           {"pair_id", Value::zeros(nc, na)}})}});
    return {std::move(heatmap_info), std::move(datamatrix)};
}

Batch batch(bool fractional) {
    constexpr std::size_t n = 224, na = 20, nc = 500, heard = 8;
    Points ap_xy(na);
    for (std::size_t k = 0; k < na; ++k)
        ap_xy[k] = {22.4 + 44.8 * static_cast<double>(k % 5), 28 + 56 * static_cast<double>(k / 5)};
    const auto model = [](double dx, double dy) { return -30 - 20 * std::log10(std::fmax(std::hypot(dx, dy), 1)); };

    Value maps = Value::cell(na, 1);
    for (std::size_t k = 0; k < na; ++k) {
        std::vector<double> v(n * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i)
                v[i + j * n] =
                    model(static_cast<double>(i) + 0.5 - ap_xy[k][0], static_cast<double>(j) + 0.5 - ap_xy[k][1]);
        if (fractional) {
            for (double& x : v) x += 0.37;
            maps.set_cell(k, Value::matrix(n, n, v));
        } else {
            std::vector<std::int8_t> c(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) c[i] = static_cast<std::int8_t>(std::lround(v[i]));
            maps.set_cell(k, Value::from_vector<std::int8_t>(Dims(n, n), c));
        }
    }

    Points client_xy(nc);
    std::vector<double> order(nc * na, 0), rssi(nc * na, 0);
    double next = 1;
    for (std::size_t i = 0; i < nc; ++i) {
        // A low-discrepancy spread of client spots over the floor.
        const double x = 2 + 220 * std::fmod(0.6180339887498949 * static_cast<double>(i), 1.0);
        const double y = 2 + 220 * (static_cast<double>(i) + 0.5) / nc;
        client_xy[i] = {x, y};
        std::vector<std::size_t> by_distance(na);
        for (std::size_t k = 0; k < na; ++k) by_distance[k] = k;
        std::sort(by_distance.begin(), by_distance.end(), [&](std::size_t a, std::size_t b) {
            return std::hypot(x - ap_xy[a][0], y - ap_xy[a][1]) < std::hypot(x - ap_xy[b][0], y - ap_xy[b][1]);
        });
        for (std::size_t h = 0; h < heard; ++h) {
            const std::size_t k = by_distance[h];
            order[i + k * nc] = next++;
            rssi[i + k * nc] = std::round(model(x - ap_xy[k][0], y - ap_xy[k][1]));
        }
    }
    return batch_records(ap_xy, client_xy, std::move(maps), std::vector<double>(na * 2, 0), {1, 6, 15, 1},
                         std::move(order), std::move(rssi), 15);
}

// Default mode on int8 maps; all-AP mode (12 censored terms a client) on
// fractional maps; the clients on 1 to 8 workers.
void BM_NodeLocateAll(benchmark::State& state) {
    const bool all = state.range(0) != 0;
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(1)));
    const Batch b = batch(all);
    halqon::bridge::parameter_get_set_impl(Value::text("set"), Value::text("node_locate_all_use_all_rssis"),
                                           Value::scalar(all ? 1 : 0));
    const double cpu0 = halqon::runtime::cputime();
    for (auto _ : state) {
        auto r = halqon::location::node_locate_all(b.heatmap_info, b.datamatrix, Value());
        benchmark::DoNotOptimize(r);
    }
    // Processor time of all threads per call (user + sys), beside the wall time.
    state.counters["cpu_ms"] =
        1e3 * (halqon::runtime::cputime() - cpu0) / static_cast<double>(state.iterations());
    halqon::bridge::parameter_get_set_impl(Value::text("set"), Value::text("node_locate_all_use_all_rssis"),
                                           Value::scalar(0));
    // Seconds per client.
    state.counters["per_client"] =
        benchmark::Counter(500, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(halqon::location::kernel::path_name());
}
BENCHMARK(BM_NodeLocateAll)
    ->ArgNames({"all_aps", "workers"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The calibration search's batch: 500 survey positions (25 x 20 over a
// 300 x 200 ft floor) heard by all 20 AP columns (10 dual-band places), and
// double maps at 4 ft of 217 x 228 bins around each AP, reaching far past the
// floor (their common window has about 28,000 bins), with the floor's snap
// points without lines, as the survey's heat-map info gives them.
Batch survey_batch() {
    constexpr std::size_t nx = 217, ny = 228, na = 20, nc = 500;
    Points ap_xy(na);
    for (std::size_t k = 0; k < na; ++k) {
        const std::size_t p = k - k % 2;
        ap_xy[k] = {15 + 60.0 * static_cast<double>(p % 5), 25 + 50.0 * static_cast<double>(p / 5)};
    }
    const auto model = [](std::size_t k, double dx, double dy) {
        const double d_m = std::fmax(0.3048 * std::sqrt(dx * dx + dy * dy + 49), 1.0);
        return 20 + (k % 2 == 0 ? -47 : -40) - 33 * std::log10(d_m);
    };
    Value maps = Value::cell(na, 1);
    std::vector<double> start(na * 2);
    for (std::size_t k = 0; k < na; ++k) {
        start[k] = 4 * std::floor((ap_xy[k][0] - 323) / 4);
        start[k + na] = 4 * std::floor((ap_xy[k][1] - 385) / 4);
        std::vector<double> v(nx * ny);
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i)
                v[i + j * nx] = std::fmax(model(k, start[k] + 4 * (static_cast<double>(i) + 0.5) - ap_xy[k][0],
                                                start[k + na] + 4 * (static_cast<double>(j) + 0.5) - ap_xy[k][1]),
                                          -100) - 20;
        maps.set_cell(k, Value::matrix(nx, ny, v));
    }

    Points client_xy(nc);
    std::vector<double> order(nc * na), rssi(nc * na);
    double next = 1;
    for (std::size_t i = 0; i < nc; ++i) {
        const double x = 6 + 12.0 * static_cast<double>(i % 25), y = 5 + 10.0 * static_cast<double>(i / 25);
        client_xy[i] = {x, y};
        for (std::size_t k = 0; k < na; ++k) {
            // A fixed pseudo-random spread of a few dB around the model.
            const double noise = 7 * std::sin(12.9898 * static_cast<double>(i * na + k));
            order[i + k * nc] = next++;
            rssi[i + k * nc] = std::round(std::fmax(model(k, x - ap_xy[k][0], y - ap_xy[k][1]) + noise, -100)) - 4;
        }
    }
    return batch_records(ap_xy, client_xy, std::move(maps), std::move(start), {4, 7, 0, 0}, std::move(order),
                         std::move(rssi), 16);
}

void BM_NodeLocateAllSurvey(benchmark::State& state) {
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(0)));
    const Batch b = survey_batch();
    const Value snap = Value::make_struct({{"floor_id", Value::text("F1")},
                                           {"start_idx", Value::row({1.5, 1.5})},
                                           {"bin_ft", Value::scalar(4)},
                                           {"lineidx_count_xyidx", Value::zeros(0, 4)}});
    const double cpu0 = halqon::runtime::cputime();
    for (auto _ : state) {
        auto r = halqon::location::node_locate_all(b.heatmap_info, b.datamatrix, snap);
        benchmark::DoNotOptimize(r);
    }
    state.counters["cpu_ms"] =
        1e3 * (halqon::runtime::cputime() - cpu0) / static_cast<double>(state.iterations());
    state.counters["per_client"] =
        benchmark::Counter(500, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(halqon::location::kernel::path_name());
}
BENCHMARK(BM_NodeLocateAllSurvey)
    ->ArgNames({"workers"})
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 10 000 pairs, one in ten on a wrong floor.
void BM_LocationComputeQuality(benchmark::State& state) {
    constexpr std::size_t n = 10000;
    std::vector<double> est(n * 2), truth(n * 2);
    for (std::size_t r = 0; r < n; ++r) {
        truth[r] = std::fmod(37.0 * static_cast<double>(r), 200.0);
        truth[r + n] = std::fmod(53.0 * static_cast<double>(r), 150.0);
        const double inf = std::numeric_limits<double>::infinity();
        const bool wrong_floor = r % 10 == 0;
        est[r] = wrong_floor ? inf : truth[r] + std::fmod(7.0 * static_cast<double>(r), 40.0) - 20;
        est[r + n] = wrong_floor ? inf : truth[r + n] + std::fmod(11.0 * static_cast<double>(r), 30.0) - 15;
    }
    const Value loc1 = Value::matrix(n, 2, est), loc2 = Value::matrix(n, 2, truth);
    for (auto _ : state) {
        auto q = halqon::location::location_compute_quality(loc1, loc2);
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_LocationComputeQuality)->Unit(benchmark::kMicrosecond);

}  // namespace
