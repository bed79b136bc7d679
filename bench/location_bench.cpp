// The location's input stage: the floor and AP choice of one client, and the
// checks and normalisation of location_info (its maps are shared, not copied).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "location/location_info_validate.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "runtime/ops.hpp"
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

}  // namespace
