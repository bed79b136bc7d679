// Calibration on one core: "init" of a model with 20 APs on a 200 x 300 ft
// floor with the defaults (20 wall-free heat maps and the first image), an
// image update of 20 points spread over 100 ft with a 30 ft tick spacing, and
// the progress counts of a 20,000-sample dataset beside its validation alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "calibration/calimage_info.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_impl.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "calibration/plmodel_search.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"

namespace {

using halqon::runtime::Value;
namespace cal = halqon::calibration;

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

Value aps(std::size_t n) {
    Value a = Value::struct_array(halqon::runtime::Dims(n, 1), {"mac_address", "floor_id", "xyz_ft", "azimuth_rad",
                                                                "elevation_rad", "tx_power_dbm", "band",
                                                                "antenna_name"});
    for (std::size_t i = 0; i < n; ++i) {
        const double band = double(i % 2);
        a.set_field("mac_address", T("00:00:00:00:00:01"), i);
        a.set_field("floor_id", T("F1"), i);
        a.set_field("xyz_ft", Value::row({15 + 60.0 * double(i % 5), 25 + 50.0 * double(i / 5), 10}), i);
        a.set_field("azimuth_rad", S(0), i);
        a.set_field("elevation_rad", S(0), i);
        a.set_field("tx_power_dbm", S(20), i);
        a.set_field("band", S(band), i);
        a.set_field("antenna_name", T(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4"), i);
    }
    return a;
}

Value floorplan() {
    return Value::make_struct({{"floor_id", T("F1")}, {"wall", Value::zeros(0, 5)}});
}

void reset() {
    halqon::bridge::global(halqon::bridge::Global::calmodel_list) = Value();
    halqon::bridge::global(halqon::bridge::Global::calmodel_handle) = Value();
}

void BM_CalmodelInit20Aps(benchmark::State& state) {
    std::vector<Value> in(12);
    in[0] = floorplan();
    in[1] = T("F1");
    in[2] = aps(20);
    in[3] = Value::row({200, 300});
    for (auto _ : state) {
        reset();
        benchmark::DoNotOptimize(cal::calmodel_impl(T("init"), in));
    }
    reset();
}
BENCHMARK(BM_CalmodelInit20Aps)->Unit(benchmark::kMillisecond);

// A data matrix of 20 client locations over 100 ft, each heard by 4 APs.
Value survey_matrix(std::vector<std::array<double, 2>>& xy) {
    const std::size_t nc = 20, na = 8;
    std::vector<double> order(nc * na, 0), xyz(nc * 3, 0), band(na);
    Value floors = Value::cell(nc, 1);
    for (std::size_t j = 0; j < na; ++j) band[j] = double(j % 2);
    for (std::size_t i = 0; i < nc; ++i) {
        const double x = 100 + 100.0 * double(i % 5) / 4, y = 50 + 100.0 * double(i / 5) / 3;
        xy.push_back({x, y});
        xyz[i] = x;
        xyz[i + nc] = y;
        floors.set_cell(i, T("F1"));
        for (std::size_t j = 0; j < 4; ++j) order[i + nc * ((i + j) % na)] = double(i * 4 + j + 1);
    }
    return Value::make_struct(
        {{"ap_info", Value::make_struct({{"band", Value::col(band)}})},
         {"link_info", Value::make_struct({{"order", Value::from_vector(halqon::runtime::Dims(nc, na), order)}})},
         {"client_info", Value::make_struct({{"floor_id", floors},
                                             {"xyz_ft", Value::from_vector(halqon::runtime::Dims(nc, 3), xyz)}})}});
}

void BM_CalimageUpdate20Points(benchmark::State& state) {
    // The 200 x 300 ft image with a 30 ft tick spacing.
    const Value hm = Value::make_struct({{"heatmap", Value::cell(0, 1)}, {"start_ft", Value::zeros(0, 2)}});
    const Value rec =
        cal::calimage_info_init(T("F1"), Value::row({200, 300}), S(30), S(4), hm, std::vector<double>{});
    std::vector<std::array<double, 2>> xy;
    const Value dm = survey_matrix(xy);
    Value changed = Value::struct_array(halqon::runtime::Dims(xy.size(), 1), {"client_xyz_ft"});
    for (std::size_t i = 0; i < xy.size(); ++i) changed.set_field("client_xyz_ft", Value::row({xy[i][0], xy[i][1], 3}), i);
    for (auto _ : state) benchmark::DoNotOptimize(cal::calimage_info_update(rec, dm, changed));
}
BENCHMARK(BM_CalimageUpdate20Points)->Unit(benchmark::kMillisecond);

Value progress_dataset() {
    const std::size_t n = 20000;
    const std::vector<std::string> names = {"dataset_id",     "ap_mac_address",  "ap_floor_id",   "ap_xyz_ft",
                                            "ap_azimuth_rad", "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",
                                            "ap_band",        "ap_rssi_dbm",     "client_floor_id", "client_xyz_ft",
                                            "client_tx_power_dbm", "pair_id",    "count"};
    Value d = Value::struct_array(halqon::runtime::Dims(n, 1), names);
    for (std::size_t i = 0; i < n; ++i) {
        const double band = double(i % 2);
        d.set_field("dataset_id", S(double(i / 10)), i);
        d.set_field("ap_mac_address", T("00:00:00:00:00:01"), i);
        d.set_field("ap_floor_id", T("F1"), i);
        d.set_field("ap_xyz_ft", Value::row({10, 10, 10}), i);
        d.set_field("ap_azimuth_rad", S(0), i);
        d.set_field("ap_elevation_rad", S(0), i);
        d.set_field("ap_antenna_name", T(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4"), i);
        d.set_field("ap_tx_power_dbm", S(20), i);
        d.set_field("ap_band", S(band), i);
        d.set_field("ap_rssi_dbm", S(-60), i);
        d.set_field("client_floor_id", T("F1"), i);
        d.set_field("client_xyz_ft", Value::row({double(i % 997), double(i % 13), 3}), i);
        d.set_field("client_tx_power_dbm", S(16), i);
        d.set_field("pair_id", S(0), i);
        d.set_field("count", S(1), i);
    }
    return d;
}

void BM_GetProgress20000Samples(benchmark::State& state) {
    const Value d = progress_dataset();
    for (auto _ : state) benchmark::DoNotOptimize(cal::calmodel_get_progress_impl(d));
}
BENCHMARK(BM_GetProgress20000Samples)->Unit(benchmark::kMillisecond);

// The survey's validation of the same dataset alone, the bulk of the above.
void BM_DatasetValidate20000Samples(benchmark::State& state) {
    const Value d = progress_dataset();
    for (auto _ : state) benchmark::DoNotOptimize(halqon::survey::dataset_validate(d));
}
BENCHMARK(BM_DatasetValidate20000Samples)->Unit(benchmark::kMillisecond);

}  // namespace

// "calmodel_compute_plmodel" on a 200 x 300 ft floor with 30 heavy walls, 10
// dual-band AP positions (20 columns) and 500 survey positions heard by every
// AP, RSSI from a known model with seeded noise, default map settings.
Value search_floorplan() {
    std::vector<double> w;  // rows x1 x2 y1 y2 type, 15 across and 15 along
    for (int k = 0; k < 15; ++k) {
        const double y = 10 + 19.0 * k, x = 7 + 13.0 * k;
        w.insert(w.end(), {20.0 + 5 * (k % 3), 90.0 + 7 * (k % 4), y, y, 1});
        w.insert(w.end(), {x, x, 150.0 + 9 * (k % 5), 220.0 + 6 * (k % 3), 1});
    }
    return Value::make_struct(
        {{"floor_id", T("F1")}, {"wall", halqon::runtime::transpose(Value::matrix(5, 30, w))}});
}

Value search_aps() {
    Value a = aps(20);
    for (std::size_t i = 0; i < 20; ++i) {
        const std::size_t p = i / 2;  // both bands at each position
        a.set_field("xyz_ft",
                    Value::row({30 + 70.0 * double(p % 3), 25 + 62.0 * double(p / 3) + 5 * double(p % 2), 10}), i);
    }
    return a;
}

Value search_dataset(const Value& ap_list) {
    const std::vector<std::string> names = {"dataset_id",     "ap_mac_address",  "ap_floor_id",   "ap_xyz_ft",
                                            "ap_azimuth_rad", "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",
                                            "ap_band",        "ap_rssi_dbm",     "client_floor_id", "client_xyz_ft",
                                            "client_tx_power_dbm", "pair_id",    "count"};
    const std::size_t nc = 500, na = ap_list.numel();
    Value d = Value::struct_array(halqon::runtime::Dims(nc * na, 1), names);
    std::uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return 8.0 * (double(state >> 8) / double(1u << 24)) - 4.0;
    };
    std::size_t k = 0;
    for (std::size_t c = 0; c < nc; ++c) {
        const double x = 4 + 192.0 * double(c % 20) / 19, y = 4 + 292.0 * double(c / 20) / 24;
        for (std::size_t j = 0; j < na; ++j) {
            const Value ap = ap_list.element(j);
            const std::vector<double> p = ap.field("xyz_ft").to_doubles();
            const bool a = ap.field("band").number_at(0) == 0;
            const double d_m = std::max(1.0, 0.3048 * std::hypot(x - p[0], y - p[1], 7.0));
            const double rssi = std::round(20 + (a ? -44 : -38) + (a ? -3.5 : -3.0) * 10 * std::log10(d_m) + noise());
            d.set_field("dataset_id", S(double(c + 1)), k);
            d.set_field("ap_mac_address", ap.field("mac_address"), k);
            d.set_field("ap_floor_id", T("F1"), k);
            d.set_field("ap_xyz_ft", ap.field("xyz_ft"), k);
            d.set_field("ap_azimuth_rad", S(0), k);
            d.set_field("ap_elevation_rad", S(0), k);
            d.set_field("ap_antenna_name", ap.field("antenna_name"), k);
            d.set_field("ap_tx_power_dbm", S(20), k);
            d.set_field("ap_band", ap.field("band"), k);
            d.set_field("ap_rssi_dbm", S(std::max(rssi, -100.0)), k);
            d.set_field("client_floor_id", T("F1"), k);
            d.set_field("client_xyz_ft", Value::row({x, y, 3}), k);
            d.set_field("client_tx_power_dbm", S(16), k);
            d.set_field("pair_id", S(0), k);
            d.set_field("count", S(1), k);
            ++k;
        }
    }
    return d;
}

Value search_calmodel() {
    std::vector<Value> in(12);
    in[0] = search_floorplan();
    in[1] = T("F1");
    in[2] = search_aps();
    in[3] = Value::row({200, 300});
    Value rec = cal::calmodel_init_impl(1, in).calmodel;
    rec.set_field("datamatrix", halqon::survey::datamatrix_add(halqon::survey::datamatrix_empty(),
                                                               search_dataset(in[2])));
    return rec;
}

// The whole request's work; the counters split off the batch locations and
// count the maps and batches of one call.
void BM_ComputePlmodel(benchmark::State& state) {
    const Value rec = search_calmodel();
    const Value datamatrix = rec.field("datamatrix");
    Value plmodel_info_default = rec.field("plmodel_info_default");
    plmodel_info_default.set_field("client_tx_power_dbm_is_swept", rec.field("client_tx_power_dbm_is_swept"));
    const cal::CalmodelComputePlmodelResult fit = cal::calmodel_compute_plmodel_impl(rec, S(1));
    const Value mmse =
        Value::make_struct({{"a", fit.out1},
                            {"bg", fit.out2},
                            {"client_tx_power_dbm_is_swept", rec.field("client_tx_power_dbm_is_swept")}});
    const Value dm_a = halqon::survey::datamatrix_select_band(datamatrix, 0);
    const Value dm_bg = halqon::survey::datamatrix_select_band(datamatrix, 1);
    cal::SearchCounts last;
    double total = 0, batches = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        cal::SearchCounts one;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cal::plmodel_search(rec, dm_a, dm_bg, plmodel_info_default, mmse, {true, &one}));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        batches += one.batch_seconds;
        last = one;
        ++calls;
    }
    state.counters["heatmaps"] = double(last.heatmaps);
    state.counters["batches"] = double(last.batches);
    state.counters["batch_s"] = batches / double(calls);
    state.counters["rest_s"] = (total - batches) / double(calls);
}
BENCHMARK(BM_ComputePlmodel)->Unit(benchmark::kMillisecond)->Iterations(2);
