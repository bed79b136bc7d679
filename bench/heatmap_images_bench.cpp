// The best-AP, readiness and location-ready images, each ending in its PNG:
// 20 APs with 224 x 224 double maps at 1 ft on a 500 x 400 ft floor (200000
// pixels, the default budget, so no subsampling), the same APs in mode
// "location+voice" (L = 75), and 50 APs on a 1000 x 1000 ft floor (4-ft
// pixels, 250 x 250, L = 19).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "images/ap_info_generate_location_ready_region.hpp"
#include "images/heatmap_info_generate_generic_image.hpp"
#include "images/readiness_info_generate_readiness_image.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Dims;
using halqon::runtime::Value;

// Times three image generators on synthetic APs, with all input built before the timed loop. For
// the first two, twenty_aps places the APs, map_of computes a signal map around each, and records
// packs them into a struct array whose last field depends on the image wanted. The third gets no
// maps, only AP records with position, power and antenna. Each iteration passes the same output
// path, so the repeated PNG write is part of the measured time.
constexpr std::size_t kAps = 20, kMapSide = 224;

struct Ap {
    double x, y;
};

// Five columns by four rows of APs over the 500 x 400 ft floor.
std::vector<Ap> twenty_aps() {
    std::vector<Ap> aps;
    // Integer division gives the row and the remainder the column: k = 7 lands at (250, 150).
    for (std::size_t k = 0; k < kAps; ++k) aps.push_back({50.0 + 100.0 * static_cast<double>(k % 5), 50.0 + 100.0 * static_cast<double>(k / 5)});
    return aps;
}

// A map centred on the AP, its corner on the 1-ft grid.
Value map_of(const Ap& ap, double& start_x, double& start_y) {
    // Half the side is 112, so an AP at x = 50 has its map start at -62. Maps therefore reach past
    // the floor's edge and overlap those of neighbours 100 ft away.
    start_x = ap.x - kMapSide / 2.0;
    start_y = ap.y - kMapSide / 2.0;
    Value m = Value::zeros(kMapSide, kMapSide);
    auto v = m.mutable_view<double>();
    for (std::size_t j = 0; j < kMapSide; ++j)
        for (std::size_t i = 0; i < kMapSide; ++i) {
            // Distance from the AP to the bin's centre, hence the 0.5.
            const double d = std::hypot(start_x + static_cast<double>(i) + 0.5 - ap.x,
                                        start_y + static_cast<double>(j) + 0.5 - ap.y);
            // Distances under 1 ft count as 1, which caps the signal at -35 and keeps the
            // logarithm from going positive-free near the AP; 10 ft gives -65. The farthest
            // corner, about 158 ft away, gives about -101, so the floor of -127 is not reached at
            // this size.
            v(i, j) = std::fmax(-127.0, -35.0 - 30.0 * std::log10(std::fmax(d, 1.0)));
        }
    return m;
}

Value records(bool readiness) {
    const std::vector<Ap> aps = twenty_aps();
    std::vector<std::string> fields = {"ap_tx_power_dbm", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm"};
    // The two images need different sixth fields, and the loop below must fill the same one that
    // is named here.
    fields.push_back(readiness ? "ap_xyz_ft" : "colormap_idx0");
    Value info = Value::struct_array(Dims(kAps, 1), fields);
    for (std::size_t k = 0; k < kAps; ++k) {
        double sx = 0, sy = 0;
        const Value map = map_of(aps[k], sx, sy);
        // The AP's power equals the power its map was made for, so the two differ by 0 dB.
        info.set_field("ap_tx_power_dbm", Value::scalar(17), k);
        info.set_field("start_ft", Value::row({sx, sy}), k);
        info.set_field("bin_ft", Value::scalar(1), k);
        info.set_field("heatmap", map, k);
        info.set_field("heatmap_tx_power_dbm", Value::scalar(17), k);
        if (readiness) {
            info.set_field("ap_xyz_ft", Value::row({aps[k].x, aps[k].y, 10}), k);
        } else {
            // Indices run from 1 to 20 and leave 0 to no AP. Counted from zero, index 20 is the
            // last of the colormap's 21 rows.
            info.set_field("colormap_idx0", Value::scalar(static_cast<double>(k + 1)), k);
        }
    }
    return info;
}

void BM_BestApImagePng(benchmark::State& state) {
    ScratchDir dir;
    const Value info = records(false);
    // All entries are 128, so the APs have different indices but the same colour.
    const Value colormap = Value::filled(Dims(kAps + 1, 3), 128);
    const Value path = Value::text(dir.file("best.png"));
    for (auto _ : state) {
        auto r = halqon::images::heatmap_info_generate_generic_image(info, path, Value::row({500, 400}), colormap,
                                                                     Value::scalar(200000));
        benchmark::DoNotOptimize(r);
    }
}

void BM_ReadinessLocationVoicePng(benchmark::State& state) {
    ScratchDir dir;
    const Value info = records(true);
    const Value path = Value::text(dir.file("ready.png"));
    for (auto _ : state) {
        auto r = halqon::images::readiness_info_generate_readiness_image(Value::text("location+voice"), info, path,
                                                                         Value::row({500, 400}), {}, {});
        benchmark::DoNotOptimize(r);
    }
}

void BM_LocationReadyRegionPng(benchmark::State& state) {
    ScratchDir dir;
    std::vector<Value> aps;
    for (std::size_t k = 0; k < 50; ++k) {
        // Ten columns 100 ft apart and five rows 200 ft apart: k = 0 is at (50, 100) and k = 49 at
        // (950, 900).
        const double x = 50.0 + 100.0 * static_cast<double>(k % 10), y = 100.0 + 200.0 * static_cast<double>(k / 10);
        aps.push_back(Value::make_struct({
            {"mac_address", Value::text("00:00:5e:00:53:00")},
            {"floor_id", Value::text("floor-1")},
            {"xyz_ft", Value::row({x, y, 10})},
            {"azimuth_rad", Value::scalar(0)},
            {"elevation_rad", Value::scalar(0)},
            {"tx_power_dbm", Value::scalar(17)},
            {"band", Value::scalar(0)},
            {"antenna_name", Value::text("INTERNAL-OMNI-3")},
        }));
    }
    // Stacks the fifty single records into the one array that the generator takes.
    const Value ap_info = halqon::runtime::vertcat(std::span<const Value>(aps));
    const Value path = Value::text(dir.file("region.png"));
    for (auto _ : state) {
        auto r = halqon::images::ap_info_generate_location_ready_region(ap_info, path, Value::row({1000, 1000}));
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_BestApImagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadinessLocationVoicePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocationReadyRegionPng)->Unit(benchmark::kMillisecond);
