// Calibration on one core: "init" of a model with 20 APs on a 200 x 300 ft
// floor with the defaults (20 wall-free heat maps and the first image), an
// image update of 20 points spread over 100 ft with a 30 ft tick spacing, and
// the progress counts of a 20,000-sample dataset beside its validation alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "calibration/calimage_info.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "calibration/calmodel_impl.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"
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
