// One AP's heat map on a grid of about 50000 bins (223 x 222 at 4 ft), with
// 0, 50 or 500 walls, and with 500 walls plus a correction by 200 measurements;
// and the same 50-wall map finished from prepared terms, cycling through the
// calibration search's slopes and gains once the terms cover all of them.
//
// The reference, BM_PlainLoop_*: the same formula over the same grid as a
// plain per-bin loop (two std::atan2, every wall tested, glibc's log10), so
// that one run gives the map's time and the reference's side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "radio/antenna.hpp"
#include "radio/heatmap_clamp.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/heatmap_terms.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Dims;
using halqon::runtime::Value;

// Builds fixed synthetic input once, times the heat-map call on it, and times a simple loop that
// has to produce the same numbers. ap_record, floor_with_walls and survey_column supply the
// records that run hands to the map. On the reference side plain_inputs repeats the grid, pattern
// and wall preparation outside the timed part, and plain_loop then uses them. Before timing
// anything, plain compares the two results exactly, so the AP and model constants, which are
// written out in several places, must be changed together.
Value ap_record() {
    return Value::make_struct({{"mac_address", Value::text("00:11:22:33:44:55")},
                               {"floor_id", Value::text("floor-1")},
                               {"xyz_ft", Value::row({3.5, -7.25, 10})},
                               {"azimuth_rad", Value::scalar(0.3)},
                               {"elevation_rad", Value::scalar(0)},
                               {"tx_power_dbm", Value::scalar(20)},
                               {"band", Value::scalar(0)},
                               {"antenna_name", Value::text("INTERNAL-OMNI-3")}});
}

// Walls of 10 to 80 ft in random directions over the grid, types 1 to 7.
Value floor_with_walls(int n) {
    // The fixed seed makes each call return the same walls. The reference relies on this, because
    // plain_inputs and plain each build the floor for themselves and the results must match
    // exactly. Each wall takes four draws in turn, so the 50-wall floor is also the first 50 walls
    // of the 500-wall one.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> pos(-440, 440), len(10, 80), ang(0, 6.283185307179586);
    Value w = Value::zeros(static_cast<std::size_t>(n), 5);
    auto v = w.mutable_view<double>();
    for (int k = 0; k < n; ++k) {
        const double x = pos(rng), y = pos(rng), l = len(rng), a = ang(rng);
        // The columns hold both x values first, then both y values, then the type.
        v(k, 0) = x;
        v(k, 1) = x + l * std::cos(a);
        v(k, 2) = y;
        v(k, 3) = y + l * std::sin(a);
        // Types cycle with k: wall 0 gets type 1, wall 6 gets 7 and wall 7 starts again at 1.
        v(k, 4) = 1 + k % 7;
    }
    return Value::make_struct({{"floor_id", Value::text("floor-1")}, {"wall", w}, {"rails_and_regions_info", Value()}});
}

// The AP's column of a data matrix with n surveyed client positions around it.
Value survey_column(std::size_t n) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pos(-300, 300), rssi(-90, -50);
    Value xyz = Value::zeros(n, 3);
    std::vector<double> txp(n, 15), r(n), count(n, 4);
    auto x = xyz.mutable_view<double>();
    for (std::size_t k = 0; k < n; ++k) {
        x(k, 0) = pos(rng);
        x(k, 1) = pos(rng);
        x(k, 2) = 3;
        r[k] = rssi(rng);
    }
    // Row k means the same client in the positions and in the link columns. The AP's power and
    // position repeat those of ap_record and have to stay equal to them.
    return Value::make_struct(
        {{"client_hash_table", Value::zeros(n, 1)},
         {"client_info", Value::make_struct({{"xyz_ft", xyz}})},
         {"link_info", Value::make_struct({{"client_tx_power_dbm", Value::col(txp)},
                                           {"ap_rssi_dbm", Value::col(r)},
                                           {"count", Value::col(count)}})},
         {"ap_info", Value::make_struct({{"tx_power_dbm", Value::scalar(20)}, {"xyz_ft", Value::row({3.5, -7.25, 10})}})}});
}

// Records are built before the loop, so only the heat-map call is timed. The survey flag sets two
// arguments that belong together: the switch of 1 and the 200-client column; without it the call
// gets 0 and an empty Value.
void run(benchmark::State& state, int walls, bool survey) {
    const Value plmodel = Value::row({-3.3, -40, 7});
    const Value ap = ap_record();
    const Value floors = floor_with_walls(walls);
    const Value column = survey ? survey_column(200) : Value();
    std::size_t bins = 0;
    for (auto _ : state) {
        auto r = halqon::radio::plmodel_compute_heatmap_impl(plmodel, ap, Value::scalar(4), Value::scalar(-112),
                                                             Value::scalar(50000), floors, Value::scalar(0),
                                                             Value::scalar(survey ? 1 : 0), column);
        bins = r.heatmap.numel();
        benchmark::DoNotOptimize(r.heatmap);
    }
    state.counters["bins"] = static_cast<double>(bins);
}

void BM_Heatmap_0_walls(benchmark::State& s) { run(s, 0, false); }
void BM_Heatmap_50_walls(benchmark::State& s) { run(s, 50, false); }
void BM_Heatmap_500_walls(benchmark::State& s) { run(s, 500, false); }
void BM_Heatmap_500_walls_survey_200(benchmark::State& s) { run(s, 500, true); }

void BM_Heatmap_50_walls_from_terms(benchmark::State& state) {
    const Value ap = ap_record();
    const Value floors = floor_with_walls(50);
    // Seven slopes times three gains give 21 models. Gain varies fastest, so the first three
    // models share slope -3.3.
    std::vector<Value> models;
    for (double slope : {-3.3, -3.1, -3.5, -2.9, -3.7, -2.7, -4.0})
        for (double gain : {-47.0, -44.0, -50.0}) models.push_back(Value::row({slope, gain, 7}));
    // One terms object serves all the calls and is passed by pointer, so it carries over from the
    // untimed pass into the timed loop. A fresh one per call would leave nothing prepared to
    // measure.
    halqon::radio::HeatmapTerms terms;
    auto map = [&](const Value& plmodel) {
        return halqon::radio::plmodel_compute_heatmap_impl(plmodel, ap, Value::scalar(4), Value::scalar(-112),
                                                           Value::scalar(50000), floors, Value::scalar(0),
                                                           Value::scalar(0), Value(), &terms);
    };
    // This untimed pass shows terms each of the 21 models once, so no timed call brings a model
    // that terms has not met.
    for (const Value& m : models) map(m);
    std::size_t k = 0, bins = 0;
    for (auto _ : state) {
        // The index wraps after the last model: k = 20 picks the last one and k = 21 picks the
        // first again.
        auto r = map(models[k++ % models.size()]);
        bins = r.heatmap.numel();
        benchmark::DoNotOptimize(r.heatmap);
    }
    state.counters["bins"] = static_cast<double>(bins);
    state.counters["lattice_bins"] = static_cast<double>(terms.nx() * terms.ny());
}

// The reference loop's inputs: the grid the map is computed on, the pattern
// at the AP's tilt, the walls' lines and losses.
struct PlainInputs {
    // These defaults repeat the AP of ap_record (position, height 10, power 20, azimuth 0.3) and
    // the slope and gain used in run. The check in plain takes the AP from ap_record but the slope
    // and gain from here, so a change to only one copy of the AP makes it fail.
    double x = 3.5, y = -7.25, vantage = 10 - 3, tx = 20, ap_az = 0.3, slope = -3.3, gain_1m = -40;
    double b = 4, s1 = 0, s2 = 0;
    std::size_t nx = 0, ny = 0;
    Value pattern;
    halqon::radio::WallPrep walls;
};

PlainInputs plain_inputs(int walls) {
    namespace radio = halqon::radio;
    PlainInputs in;
    const Value band = Value::scalar(0), name = Value::text("INTERNAL-OMNI-3");
    const auto pat = radio::antenna_call::get_pattern(band, name, Value::scalar(0));
    in.pattern = pat.elevation_azimuth_gain_db;
    radio::HeatmapExtentInput ext;
    ext.azimuth_pattern = pat.azimuth_pattern.view<double>();
    ext.x = in.x;
    ext.y = in.y;
    ext.azimuth_rad = in.ap_az;
    ext.tx_power_dbm = in.tx;
    ext.slope = in.slope;
    ext.gain_1m_db = in.gain_1m;
    ext.cutoff_dbm = -112;
    ext.bin_ft = in.b;
    ext.bin_num_max = 50000;
    // The grid is taken from the library, not worked out again, so the loop's bins line up with
    // the map's.
    const radio::HeatmapGrid g = radio::heatmap_grid_from_extent(ext);
    in.s1 = g.start_ft[0];
    in.s2 = g.start_ft[1];
    in.nx = g.nx;
    in.ny = g.ny;
    if (walls > 0) {
        radio::wall_params_store();
        in.walls = radio::wall_init(floor_with_walls(walls).field("wall"), in.x, in.y, 5.1);
    }
    return in;
}

// The wall test of one wall and one point, written out.
inline bool plain_crosses(const halqon::radio::WallPrep& p, std::size_t k, double sx, double sy) {
    // Signed offset of the point from the wall's line. A negative product with tap puts the AP and
    // the point on opposite sides; zero or NaN counts as no crossing.
    const double pdgs = (p.nx[k] * sx + p.ny[k] * sy) - p.d[k];
    if (!(p.tap[k] * pdgs < 0)) return false;
    // Now the wall's ends are tested against the line from the AP to the point. With the AP at (0,
    // 0), the point at (10, 0) and ends (5, -2) and (5, 3), the offsets are -20 and 30, so the
    // wall crosses. An end exactly on the line gives 0 and does not count.
    const double rise = sy - p.ay, run = sx - p.ax;
    const double pnd = (-rise) * p.ax + run * p.ay;
    const double pdg1 = ((-rise) * p.x1[k] + run * p.y1[k]) - pnd;
    const double pdg2 = ((-rise) * p.x2[k] + run * p.y2[k]) - pnd;
    return pdg1 * pdg2 < 0;
}

void plain_loop(const PlainInputs& in, std::vector<double>& out) {
    using namespace halqon::runtime;
    const auto P = in.pattern.view<double>();
    const double v2 = in.vantage * in.vantage;
    // After the first call the size no longer changes, so the timed calls in plain do not
    // allocate.
    out.resize(in.nx * in.ny);
    for (std::size_t j = 0; j < in.ny; ++j) {
        // Centre of bin j: with s2 = -100 and b = 4, j = 0 gives -102 + 4 = -98.
        const double Y = (in.s2 - in.b / 2) + static_cast<double>(j + 1) * in.b;
        for (std::size_t i = 0; i < in.nx; ++i) {
            const double X = (in.s1 - in.b / 2) + static_cast<double>(i + 1) * in.b;
            double shadow = 0;
            for (std::size_t k = 0; k < in.walls.WallCnt; ++k)
                if (plain_crosses(in.walls, k, X, Y)) shadow += -in.walls.WallLoss[k];
            const double dx = X - in.x, dy = Y - in.y;
            const double h2 = dx * dx + dy * dy;
            const double az = std::atan2(dy, dx);
            // Elevation runs from straight down towards the horizon. Directly below the AP it is
            // -90 degrees, giving row 0; at a horizontal distance of 7, equal to the vantage, it
            // is -45 degrees, giving row 45.
            const double el = std::atan2(-in.vantage, std::sqrt(h2));
            // The azimuth is taken relative to the AP's and wrapped to a full turn before
            // rounding: az = 0 with ap_az = 0.3 becomes about 342.8 degrees, column 343. Rounding
            // can also give column 360.
            const double col = round_half_away(kDegPerRad * mod_floored(az - in.ap_az, kTwoPi));
            const double row = round_half_away(kDegPerRad * (el + kHalfPi));
            const double gain = P(static_cast<std::size_t>(row), static_cast<std::size_t>(col));
            // Keep the grouping of these sums. Floating-point addition depends on its order, and
            // plain compares the results with the map's bit for bit.
            const double st = shadow + (in.tx + gain);
            // The height difference keeps this distance at 7 or more, so the logarithm never sees
            // zero, even right under the AP.
            const double L = halqon::radio::log_distance_db(std::sqrt(h2 + v2));
            out[i + j * in.nx] = halqon::radio::clamp_rssi_dbm(st + (in.slope * L + in.gain_1m));
        }
    }
}

void plain(benchmark::State& state, int walls) {
    const PlainInputs in = plain_inputs(walls);
    std::vector<double> out;
    // The reference must be the map's formula: the map (cropped) agrees with
    // it bin for bin where it has bins.
    plain_loop(in, out);
    const auto r = halqon::radio::plmodel_compute_heatmap_impl(
        Value::row({in.slope, in.gain_1m, 7}), ap_record(), Value::scalar(in.b), Value::scalar(-112),
        Value::scalar(50000), floor_with_walls(walls), Value::scalar(0), Value::scalar(0), Value());
    const auto m = r.heatmap.view<double>();
    // Offset of the cropped map inside the full grid, in whole bins: a map starting 8 ft after s1
    // with b = 4 gives di = 2. The cast needs the map to start no earlier than the grid.
    const auto di = static_cast<std::size_t>((r.start_ft.number_at(0) - in.s1) / in.b);
    const auto dj = static_cast<std::size_t>((r.start_ft.number_at(1) - in.s2) / in.b);
    for (std::size_t j = 0; j < m.cols(); ++j)
        for (std::size_t i = 0; i < m.rows(); ++i)
            if (m(i, j) != out[(di + i) + (dj + j) * in.nx]) {
                // One differing bin ends the benchmark with an error, before any time is taken.
                state.SkipWithError("the reference differs from the map");
                return;
            }
    for (auto _ : state) {
        plain_loop(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    // This counts the full grid, while the map's own counter gives the bins left after cropping,
    // so the two can differ.
    state.counters["bins"] = static_cast<double>(in.nx * in.ny);
}

void BM_PlainLoop_0_walls(benchmark::State& s) { plain(s, 0); }
void BM_PlainLoop_50_walls(benchmark::State& s) { plain(s, 50); }
void BM_PlainLoop_500_walls(benchmark::State& s) { plain(s, 500); }

// Each wall count's map is registered beside its plain loop. Nine repetitions run, and only
// aggregates such as the mean and median are printed.
BENCHMARK(BM_Heatmap_0_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainLoop_0_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_50_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainLoop_50_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_500_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainLoop_500_walls)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_500_walls_survey_200)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Heatmap_50_walls_from_terms)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
