// The cost of a failing call with the engine's stores in different states:
// the whole call through the dispatcher (two record inits, the request's
// failure, the error record's update with its crash dump). A host that
// locates thousands of clients pays it for every client that fails.
//
//   nothing_open     no survey, no model, no antenna pattern used yet
//   surveys:N        N open site surveys of 1,000 samples each (10 APs heard
//                    at 100 positions), two antenna patterns in the cache
//   surveys_finished the same ten surveys, all finished again
//   models:20        20 open calibration models of 500 samples each (4 APs
//                    heard at 125 positions, 100 x 100 ft floor)
//   no_dump          one survey open, working_directory missing: no dump
//
// "repeated" is a failure after one with the same stores (a host locating
// client after client); "after_change" follows a change of every store (the
// stores are given new storage of the same contents before each call, which
// costs nothing to time: the timer is paused).
//
// Counters: context_str_Mchar, the length of the record's dump text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "calibration/calmodel_impl.hpp"
#include "host/matlab_function_caller.hpp"
#include "runtime/value.hpp"
#include "survey/site_survey_impl.hpp"

#include "scratch_dir.hpp"

namespace {

using halqon::bridge::Global;
using halqon::runtime::Dims;
using halqon::runtime::Value;
namespace bridge = halqon::bridge;

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// n APs in pairs (one per band) at positions spread over the floor.
Value aps(std::size_t n, double width_ft) {
    Value a = Value::struct_array(Dims(n, 1), {"mac_address", "floor_id", "xyz_ft", "azimuth_rad", "elevation_rad",
                                               "tx_power_dbm", "band", "antenna_name"});
    for (std::size_t i = 0; i < n; ++i) {
        const double band = double(i % 2);
        char mac[18];
        std::snprintf(mac, sizeof mac, "00:1a:2b:00:%02zx:%02zx", i / 2, i % 2);
        const double p = double(i / 2);
        a.set_field("mac_address", T(mac), i);
        a.set_field("floor_id", T("F1"), i);
        a.set_field("xyz_ft", Value::row({10 + std::fmod(37 * p, width_ft - 20), 10 + std::fmod(23 * p, width_ft - 20), 10}), i);
        a.set_field("azimuth_rad", S(0), i);
        a.set_field("elevation_rad", S(0), i);
        a.set_field("tx_power_dbm", S(20), i);
        a.set_field("band", S(band), i);
        a.set_field("antenna_name", T(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4"), i);
    }
    return a;
}

const std::vector<std::string>& dataset_fields() {
    static const std::vector<std::string> names = {
        "dataset_id",      "ap_mac_address", "ap_floor_id",         "ap_xyz_ft", "ap_azimuth_rad",
        "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",   "ap_band",   "ap_rssi_dbm",
        "client_floor_id", "client_xyz_ft",  "client_tx_power_dbm", "pair_id",   "count"};
    return names;
}

// Every AP heard at every one of `positions` positions on a grid over the
// floor, RSSI from a -3.3 slope with seeded 7 dB noise.
Value samples(const Value& ap, std::size_t positions, double width_ft, std::mt19937& rng) {
    std::normal_distribution<double> noise(0, 7);
    const std::size_t na = ap.numel();
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(positions))));
    Value d = Value::struct_array(Dims(positions * na, 1), dataset_fields());
    std::size_t k = 0;
    for (std::size_t p = 0; p < positions; ++p) {
        const double x = (double(p % side) + 0.5) * width_ft / double(side);
        const double y = (double(p / side) + 0.5) * width_ft / double(side);
        for (std::size_t j = 0; j < na; ++j, ++k) {
            const Value& axyz = ap.field("xyz_ft", j);
            const double dx = x - axyz.number_at(0), dy = y - axyz.number_at(1), dz = 3 - axyz.number_at(2);
            const double d_m = std::max(0.3048 * std::sqrt(dx * dx + dy * dy + dz * dz), 1.0);
            const double rssi = 20 - 45 - 33 * std::log10(d_m) + noise(rng);
            d.set_field("dataset_id", S(double(p / 20 + 1)), k);
            d.set_field("ap_mac_address", ap.field("mac_address", j), k);
            d.set_field("ap_floor_id", T("F1"), k);
            d.set_field("ap_xyz_ft", axyz, k);
            d.set_field("ap_azimuth_rad", S(0), k);
            d.set_field("ap_elevation_rad", S(0), k);
            d.set_field("ap_antenna_name", ap.field("antenna_name", j), k);
            d.set_field("ap_tx_power_dbm", S(20), k);
            d.set_field("ap_band", ap.field("band", j), k);
            d.set_field("ap_rssi_dbm", S(std::round(std::max(rssi, -100.0))), k);
            d.set_field("client_floor_id", T("F1"), k);
            d.set_field("client_xyz_ft", Value::row({x, y, 3}), k);
            d.set_field("client_tx_power_dbm", S(16), k);
            d.set_field("pair_id", S(0), k);
            d.set_field("count", S(1), k);
        }
    }
    return d;
}

Value floorplan() { return Value::make_struct({{"floor_id", T("F1")}, {"wall", Value::zeros(0, 5)}}); }

void close_everything() {
    for (Global g : {Global::site_survey_list, Global::site_survey_handle, Global::calmodel_list,
                     Global::calmodel_handle, Global::pattern_table, Global::pattern_table_smoothed_cache,
                     Global::globalRfProperties}) {
        bridge::global(g) = Value();
    }
}

// n open surveys; a heat map of one AP of each band on the first fills the
// antenna cache.
void heatmap_of_ap(const Value& ap, std::size_t j) {
    halqon::survey::site_survey_impl(T("ap_info_compute_heatmap"), S(1), Value::row({-3.3, -47, 7}), ap.element(j),
                                     S(2), S(-112), S(50000), floorplan(), S(0), S(0));
}

void open_surveys(std::size_t n) {
    std::mt19937 rng(20261228);
    const Value ap = aps(10, 200);
    for (std::size_t s = 0; s < n; ++s) halqon::survey::site_survey_impl(T("init"), samples(ap, 100, 200, rng));
    for (std::size_t j = 0; j < 2; ++j) heatmap_of_ap(ap, j);
}

void open_models(std::size_t n) {
    std::mt19937 rng(20261229);
    const Value ap = aps(4, 100);
    for (std::size_t m = 0; m < n; ++m) {
        std::vector<Value> in(12);
        in[0] = floorplan();
        in[1] = T("F1");
        in[2] = ap;
        in[3] = Value::row({100, 100});
        const Value handle = halqon::calibration::calmodel_impl(T("init"), in).out1;
        const Value update[] = {handle, samples(ap, 125, 100, rng), Value(), T(""), S(0)};
        halqon::calibration::calmodel_impl(T("update"), update);
    }
}

enum class State { nothing_open, surveys, surveys_finished, models, no_dump };
enum class Stores { repeated, after_change, after_heatmap };

// Every store as a new value of the same contents.
void renew_stores() {
    for (Global g : {Global::site_survey_list, Global::calmodel_list, Global::pattern_table_smoothed_cache,
                     Global::globalRfProperties, Global::parameter_list}) {
        Value v = bridge::global(g);
        if (v.is_struct() && v.numel() > 0 && v.num_fields() > 0) v.set_field_at(0, v.field_at(0));
        bridge::global(g) = v;
    }
}

void failing_call(benchmark::State& state, State what, Stores stores = Stores::repeated) {
    ScratchDir dir;
    close_everything();
    const auto n = static_cast<std::size_t>(state.range(0));
    if (what == State::surveys || what == State::surveys_finished || what == State::no_dump) open_surveys(n);
    if (what == State::surveys_finished) {
        for (std::size_t h = 1; h <= n; ++h) halqon::survey::site_survey_impl(T("finish"), S(double(h)));
    }
    if (what == State::models) open_models(n);
    const std::string wd = what == State::no_dump ? dir.file("missing") : dir.file("");
    bridge::parameter_get_set_impl(T("set"), T("working_directory"), T(wd.c_str()));

    // An unknown model handle: the request fails at once, the record pays for the rest.
    const Value in = Value::cell_row({Value::make_struct({{"handle", S(99)}})});
    double chars = 0;
    halqon::host::matlab_function_caller(T("calmodel_compute_plmodel"), in);
    for (auto _ : state) {
        if (stores == Stores::after_change) {
            state.PauseTiming();
            renew_stores();
            state.ResumeTiming();
        }
        if (stores == Stores::after_heatmap) {
            // A successful heat map between failures stamps the antenna cache's use.
            state.PauseTiming();
            heatmap_of_ap(aps(10, 200), 0);
            state.ResumeTiming();
        }
        const auto r = halqon::host::matlab_function_caller(T("calmodel_compute_plmodel"), in);
        chars = double(r.error_struct.field("context_str").numel());
        benchmark::DoNotOptimize(r);
    }
    state.counters["context_str_Mchar"] = chars / 1e6;
    bridge::parameter_get_set_impl(T("set"), T("working_directory"), Value::empty_of(halqon::runtime::ClassId::Char));
    close_everything();
}

void BM_FailingCall_nothing_open(benchmark::State& s) { failing_call(s, State::nothing_open); }
void BM_FailingCall_surveys(benchmark::State& s) { failing_call(s, State::surveys); }
void BM_FailingCall_surveys_finished(benchmark::State& s) { failing_call(s, State::surveys_finished); }
void BM_FailingCall_models(benchmark::State& s) { failing_call(s, State::models); }
void BM_FailingCall_models_after_change(benchmark::State& s) { failing_call(s, State::models, Stores::after_change); }
void BM_FailingCall_surveys_after_change(benchmark::State& s) { failing_call(s, State::surveys, Stores::after_change); }
void BM_FailingCall_no_dump(benchmark::State& s) { failing_call(s, State::no_dump); }
void BM_FailingCall_surveys_after_heatmap(benchmark::State& s) { failing_call(s, State::surveys, Stores::after_heatmap); }
BENCHMARK(BM_FailingCall_nothing_open)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_surveys)->ArgName("surveys")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_surveys_finished)->ArgName("surveys")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_surveys_after_change)->ArgName("surveys")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_models)->ArgName("models")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_models_after_change)->ArgName("models")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_surveys_after_heatmap)->ArgName("surveys")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailingCall_no_dump)->ArgName("surveys")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
