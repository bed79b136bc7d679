// The antenna pattern service's hot paths: a pattern build on a cache miss,
// untilted and tilted, and the per-grid-row EIRP on a cache hit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "radio/antenna.hpp"
#include "radio/antenna_smooth.hpp"
#include "radio/pattern_table.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;
namespace radio = halqon::radio;

void smooth(benchmark::State& state, double tilt_deg) {
    const Value table = radio::read_pattern_table();
    const Value band = Value::scalar(0);
    const Value name = table.field("antenna_name").cell_at(53);  // the outdoor panel
    const Value tilt = Value::scalar(tilt_deg * 3.141592653589793 / 180);
    for (auto _ : state) benchmark::DoNotOptimize(radio::antenna_smooth(table, band, name, tilt));
}

void BM_antenna_smooth_tilt0(benchmark::State& state) { smooth(state, 0); }
void BM_antenna_smooth_tilt10(benchmark::State& state) { smooth(state, 10); }
BENCHMARK(BM_antenna_smooth_tilt0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_antenna_smooth_tilt10)->Unit(benchmark::kMillisecond);

// One heat-map row of 250 bins seen from an AP 10 ft up, through the value
// entry and through the typed row form.
struct Row {
    Value azimuth, elevation;
    std::vector<double> az, el;
    Row() {
        for (int k = 0; k < 250; ++k) {
            const double x = -500 + 4.0 * k, y = 120;
            az.push_back(std::atan2(y, x));
            el.push_back(std::atan2(-7.0, std::hypot(x, y)));
        }
        azimuth = Value::matrix(1, az.size(), az);
        elevation = Value::matrix(1, el.size(), el);
    }
};

void BM_get_eirp_row_value(benchmark::State& state) {
    const Row row;
    const Value band = Value::scalar(1), name = Value::text("CEILING-MOUNT-2G4");
    const Value power = Value::scalar(20), ap_az = Value::scalar(0.3), tilt = Value::scalar(0.1);
    radio::antenna_call::get_eirp(band, name, power, ap_az, tilt, row.azimuth, row.elevation);  // fill the slot
    for (auto _ : state) {
        benchmark::DoNotOptimize(radio::antenna_call::get_eirp(band, name, power, ap_az, tilt, row.azimuth, row.elevation));
    }
}
BENCHMARK(BM_get_eirp_row_value)->Unit(benchmark::kMicrosecond);

void BM_get_eirp_row_typed(benchmark::State& state) {
    const Row row;
    const Value band = Value::scalar(1), name = Value::text("CEILING-MOUNT-2G4");
    std::vector<double> out(row.az.size());
    radio::antenna_call::get_eirp_row(band, name, 20, 0.3, 0.1, row.az, row.el, out);
    for (auto _ : state) {
        radio::antenna_call::get_eirp_row(band, name, 20, 0.3, 0.1, row.az, row.el, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_get_eirp_row_typed)->Unit(benchmark::kMicrosecond);

}  // namespace
