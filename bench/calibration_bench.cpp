// Calibration on one core: "init" of a model with 20 APs on a 200 x 300 ft
// floor with the defaults (20 wall-free heat maps and the first image), an
// image update of 20 points spread over 100 ft with a 30 ft tick spacing, the
// progress counts of a 20,000-sample dataset beside its validation alone, and
// model updates on a surveyed floor: 400 samples added to 10,000 with the PNG
// written, a delete by id that rebuilds from 10,000, and the error record of
// a failed update (its crash dump saves the open model); and the path-loss
// model search on that floor, its batch locations counted apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bridge/error_record.hpp"
#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "calibration/calimage_info.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_impl.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "calibration/calmodel_update_impl.hpp"
#include "calibration/plmodel_search.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/parallel.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"

#include "scratch_dir.hpp"

namespace {

using halqon::runtime::Value;
namespace cal = halqon::calibration;

// Shorthands for text and number values, used by the input builders and the benchmarks below.
Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// Builds n APs on floor F1 in rows of five, 60 ft apart in x and 50 ft apart in y, at a height of
// 10 ft. Twenty APs span x 15 to 255 and y 25 to 175, inside the 300 by 200 ft floor; a 21st would
// land at y 225, past its edge.
Value aps(std::size_t n) {
    Value a = Value::struct_array(halqon::runtime::Dims(n, 1), {"mac_address", "floor_id", "xyz_ft", "azimuth_rad",
                                                                "elevation_rad", "tx_power_dbm", "band",
                                                                "antenna_name"});
    for (std::size_t i = 0; i < n; ++i) {
        const double band = double(i % 2);
        a.set_field("mac_address", T("00:00:00:00:00:01"), i);
        a.set_field("floor_id", T("F1"), i);
        // The row comes from the integer division i / 5, so the cast must stay outside it: AP 7
        // lies at x = 15 + 60 * 2 = 135 and y = 25 + 50 * 1 = 75.
        a.set_field("xyz_ft", Value::row({15 + 60.0 * double(i % 5), 25 + 50.0 * double(i / 5), 10}), i);
        a.set_field("azimuth_rad", S(0), i);
        a.set_field("elevation_rad", S(0), i);
        a.set_field("tx_power_dbm", S(20), i);
        a.set_field("band", S(band), i);
        a.set_field("antenna_name", T(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4"), i);
    }
    return a;
}

// A floor without walls: the wall matrix has no rows but keeps the five columns that
// walled_floorplan fills.
Value floorplan() {
    return Value::make_struct({{"floor_id", T("F1")}, {"wall", Value::zeros(0, 5)}});
}

// Empties the global model list and handle, so that an init does not build on the models of the
// one before it.
void reset() {
    halqon::bridge::global(halqon::bridge::Global::calmodel_list) = Value();
    halqon::bridge::global(halqon::bridge::Global::calmodel_handle) = Value();
}

// Sets the first four of the twelve inputs and leaves the others as empty values, which stand for
// the defaults. The reset is inside the loop and is timed with the init.
void BM_CalmodelInit20Aps(benchmark::State& state) {
    std::vector<Value> in(12);
    in[0] = floorplan();
    in[1] = T("F1");
    in[2] = aps(20);
    in[3] = Value::row({200, 300});
    // A named local, so that the worker count given by the benchmark argument holds for the whole
    // loop.
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        reset();
        benchmark::DoNotOptimize(cal::calmodel_impl(T("init"), in));
    }
    // Leaves no open model behind for the benchmarks that run later in this process.
    reset();
}
// Wall time is what counts here: the default CPU time covers the calling thread alone and would
// miss work done on other workers.
BENCHMARK(BM_CalmodelInit20Aps)->Unit(benchmark::kMillisecond)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A data matrix of 20 client locations over 100 ft, each heard by 4 APs.
Value survey_matrix(std::vector<std::array<double, 2>>& xy) {
    // Positions form a grid of 5 by 4, x from 100 to 200 ft and y from 50 to 150 ft. They are also
    // appended to xy, which the caller passes in empty so that its indices match the clients.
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
        // Column-major, one row per client and one column per AP; entries left at 0 are APs the
        // client did not hear. The numbers run on from client to client and the columns wrap:
        // client 7 gets 29, 30, 31 and 32 in columns 7, 0, 1 and 2.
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
    // The starting image has no heat maps, as hm holds zero of them. It is built once, outside the
    // timing, and each iteration updates this same record and drops the result.
    const Value rec =
        cal::calimage_info_init(T("F1"), Value::row({200, 300}), S(30), S(4), hm, std::vector<double>{});
    std::vector<std::array<double, 2>> xy;
    const Value dm = survey_matrix(xy);
    // The changed samples carry just their position, and they name the same 20 points as the data
    // matrix, so the update has all of them to deal with.
    Value changed = Value::struct_array(halqon::runtime::Dims(xy.size(), 1), {"client_xyz_ft"});
    for (std::size_t i = 0; i < xy.size(); ++i) changed.set_field("client_xyz_ft", Value::row({xy[i][0], xy[i][1], 3}), i);
    for (auto _ : state) benchmark::DoNotOptimize(cal::calimage_info_update(rec, dm, changed));
}
BENCHMARK(BM_CalimageUpdate20Points)->Unit(benchmark::kMillisecond);

Value progress_dataset() {
    // Alternates the two bands sample by sample and gives ten consecutive samples one dataset_id,
    // which makes 2,000 ids from 0 to 1999.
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
        // 997 and 13 share no factor, so a position comes back only after 12,961 samples. That is
        // an odd number, so the repeat falls on the other band, and no two of the 20,000 samples
        // agree in both position and band.
        d.set_field("client_xyz_ft", Value::row({double(i % 997), double(i % 13), 3}), i);
        d.set_field("client_tx_power_dbm", S(16), i);
        d.set_field("pair_id", S(0), i);
        d.set_field("count", S(1), i);
    }
    return d;
}

void BM_GetProgress20000Samples(benchmark::State& state) {
    // Built before the loop, so that the time of 300,000 field assignments stays out of the
    // result.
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

// --- model updates on a surveyed floor ----------------------------------------

const std::vector<std::string>& dataset_fields() {
    // Made once and handed out by reference, for the many calls of survey_samples. The names and
    // their order are those of progress_dataset.
    static const std::vector<std::string> names = {
        "dataset_id",      "ap_mac_address", "ap_floor_id",         "ap_xyz_ft", "ap_azimuth_rad",
        "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",   "ap_band",   "ap_rssi_dbm",
        "client_floor_id", "client_xyz_ft",  "client_tx_power_dbm", "pair_id",   "count"};
    return names;
}

// Every AP of `ap` heard at every position, RSSI from a -3.3 slope with 1 m
// gains -47 (band a) and -40 (band bg) and seeded 7 dB noise.
Value survey_samples(const Value& ap, const std::vector<std::array<double, 2>>& xy, double dataset_id,
                     std::mt19937& rng) {
    // The generator belongs to the caller and moves on with each sample, so the noise depends on
    // the order in which datasets are made.
    std::normal_distribution<double> noise(0, 7);
    const std::size_t na = ap.numel();
    Value d = Value::struct_array(halqon::runtime::Dims(xy.size() * na, 1), dataset_fields());
    std::size_t k = 0;
    for (const auto& p : xy) {
        // The AP index runs fastest: with 20 APs, sample 47 is position 2 heard by AP 7.
        for (std::size_t j = 0; j < na; ++j, ++k) {
            const Value& axyz = ap.field("xyz_ft", j);
            const double band = ap.field("band", j).scalar_value();
            const double dx = p[0] - axyz.number_at(0), dy = p[1] - axyz.number_at(1), dz = 3 - axyz.number_at(2);
            // Feet become metres, with the client at a height of 3 ft. Distances under 1 m count
            // as 1 m, which keeps the logarithm from going negative and the signal from rising
            // above its 1 m level before noise.
            const double d_m = std::max(0.3048 * std::sqrt(dx * dx + dy * dy + dz * dz), 1.0);
            // For example, band 0 at 10 m gives 20 - 47 - 33 = -60 dBm before noise.
            const double rssi = 20 + (band == 0 ? -47 : -40) - 33 * std::log10(d_m) + noise(rng);
            d.set_field("dataset_id", S(dataset_id), k);
            d.set_field("ap_mac_address", ap.field("mac_address", j), k);
            d.set_field("ap_floor_id", T("F1"), k);
            d.set_field("ap_xyz_ft", axyz, k);
            d.set_field("ap_azimuth_rad", S(0), k);
            d.set_field("ap_elevation_rad", S(0), k);
            d.set_field("ap_antenna_name", ap.field("antenna_name", j), k);
            d.set_field("ap_tx_power_dbm", S(20), k);
            d.set_field("ap_band", S(band), k);
            // Stored as whole dBm and held at -100 or above, however far the noise pulls a weak
            // sample down.
            d.set_field("ap_rssi_dbm", S(std::round(std::max(rssi, -100.0))), k);
            d.set_field("client_floor_id", T("F1"), k);
            d.set_field("client_xyz_ft", Value::row({p[0], p[1], 3}), k);
            d.set_field("client_tx_power_dbm", S(16), k);
            d.set_field("pair_id", S(0), k);
            d.set_field("count", S(1), k);
        }
    }
    return d;
}

// 30 heavy walls of 20 to 60 ft across the floor.
Value walled_floorplan(std::mt19937& rng) {
    // The start point is drawn inside the floor but the length is not clipped to it, so a wall can
    // run up to 60 ft past the edge.
    std::uniform_real_distribution<double> ux(0, 300), uy(0, 200), len(20, 60), dir(0, 1);
    std::vector<double> w;
    for (int k = 0; k < 30; ++k) {
        const double x = ux(rng), y = uy(rng), l = len(rng);
        const bool along_x = dir(rng) < 0.5;
        // One wall is x start, x end, y start, y end and a final 1. A 30 ft wall along x from (50,
        // 80) gives 50, 80, 80, 80, 1.
        w.insert(w.end(), {x, along_x ? x + l : x, y, along_x ? y : y + l, 1});
    }
    // The five numbers of a wall lie together in w, so they first fill a column of a 5 x 30
    // matrix; the transpose turns this into one row per wall.
    return Value::make_struct({{"floor_id", T("F1")},
                               {"wall", halqon::runtime::transpose(Value::matrix(5, 30, w))}});
}

// A model surveyed at 500 positions (20 x 25 over the floor) by 10 dual-band
// AP positions: 10,000 samples, one dataset_id per 20 positions; and a walk of
// 20 more positions over 100 ft (400 samples, id 999).
struct Surveyed {
    Value calmodel, walk;
};

const Surveyed& surveyed() {
    // Built on first use and shared by the benchmarks below, which call this before their loops so
    // that the setup is not timed. One seeded generator feeds the walls, then the 25 walks, then
    // the extra walk; a change in the order of these draws changes the data of all that follow.
    static const Surveyed s = [] {
        std::mt19937 rng(20261227);
        const Value spread = aps(20);
        Value ap = spread;  // pairs of APs share a position, one per band
        // The odd AP takes the place of the even one before it: 6 and 7 both stand where 6 was. As
        // aps() alternates the bands by index, each pair has one AP of either band.
        for (std::size_t j = 0; j < 20; ++j) ap.set_field("xyz_ft", spread.field("xyz_ft", j - j % 2), j);
        std::vector<Value> in(12);
        in[0] = walled_floorplan(rng);
        in[1] = T("F1");
        in[2] = ap;
        in[3] = Value::row({200, 300});
        const Value rec = cal::calmodel_init_impl(1, in).calmodel;
        std::vector<Value> walks;
        for (std::size_t w = 0; w < 25; ++w) {
            std::vector<std::array<double, 2>> xy;
            for (std::size_t k = 0; k < 20; ++k) {
                const std::size_t p = w * 20 + k;
                // The positions fill rows of 25, x from 6 to 294 ft and y from 5 to 195 ft. A walk
                // of 20 does not match a row: walk 1 starts at p = 20 with x 246, y 5 and goes on
                // at p = 25 with x 6, y 15.
                xy.push_back({6 + 12.0 * double(p % 25), 5 + 10.0 * double(p / 25)});
            }
            // Ids run from 1 to 25, clear of the 999 used for the extra walk.
            walks.push_back(survey_samples(ap, xy, double(w + 1), rng));
        }
        const Value all = halqon::runtime::vertcat(std::span<const Value>(walks));
        Surveyed out;
        out.calmodel = cal::calmodel_update_impl(rec, all, Value(), T(""), S(0)).calmodel;
        std::vector<std::array<double, 2>> walk;
        // At y 101 the walk passes between the surveyed rows at 95 and 105 ft, so none of its
        // positions repeats a surveyed one.
        for (std::size_t k = 0; k < 20; ++k) walk.push_back({100 + 5.0 * double(k), 101});
        out.walk = survey_samples(ap, walk, 999, rng);
        return out;
    }();
    return s;
}

void BM_CalmodelUpdateAdd400To10000(benchmark::State& state) {
    const Surveyed& s = surveyed();
    ScratchDir dir;
    const Value name = T(dir.file("progress.png").c_str());
    // Each iteration starts from the same stored model and drops the result, so the update adds
    // 400 samples to 10,000 every time instead of piling them up.
    for (auto _ : state) benchmark::DoNotOptimize(cal::calmodel_update_impl(s.calmodel, s.walk, Value(), name, S(0)));
    // Read from the model before the update, not from its result.
    state.counters["cached"] = double(s.calmodel.field("dataset_cache").numel());
}
BENCHMARK(BM_CalmodelUpdateAdd400To10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CalmodelUpdateDeleteByIdFrom10000(benchmark::State& state) {
    const Surveyed& s = surveyed();
    // The walk is added outside the timing, so that the delete has 400 samples of id 999 to take
    // out and 10,000 to rebuild from.
    const Value grown = cal::calmodel_update_impl(s.calmodel, s.walk, Value(), T(""), S(0)).calmodel;
    ScratchDir dir;
    const Value name = T(dir.file("progress.png").c_str());
    // One sample is enough to name the id to delete; the other 399 of the walk share it.
    const Value one = s.walk.element(0);
    for (auto _ : state) benchmark::DoNotOptimize(cal::calmodel_update_impl(grown, one, Value(), name, S(2)));
}
BENCHMARK(BM_CalmodelUpdateDeleteByIdFrom10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A refused update (is_delete 3) and the error record the dispatcher then
// builds, with the surveyed model open.
void BM_CalmodelUpdateFailedErrorRecord(benchmark::State& state) {
    const Surveyed& s = surveyed();
    ScratchDir dir;
    // Points the working directory at the scratch directory, for the files that the failing update
    // leaves.
    halqon::bridge::parameter_get_set_impl(T("set"), T("working_directory"), T(dir.file("").c_str()));
    Value& list = halqon::bridge::global(halqon::bridge::Global::calmodel_list);
    Value& next = halqon::bridge::global(halqon::bridge::Global::calmodel_handle);
    // list and next are references to the globals, so the assignments below change the shared
    // state. The saved values are copies, and the end of the function puts them back.
    const Value saved = list, saved_next = next;
    next = S(2);
    list = Value::struct_array(halqon::runtime::Dims(1, 1), cal::calmodel_fields());
    // Copies by field index, not by name, so calmodel_fields() must list the fields in the order
    // the model holds them.
    for (std::size_t f = 0; f < s.calmodel.num_fields(); ++f) list.set_field_at(f, s.calmodel.field_at(f));
    const Value handle = s.calmodel.field("handle");
    const Value fields = Value::make_struct(
        {{"handle", handle}, {"dataset", s.walk}, {"filename", T("progress.png")}, {"is_delete", S(3)}});
    // The same request in the nested form that the error record takes: the request name, then a
    // cell with the struct of its fields. The direct call below passes these values by position.
    const Value varargin = Value::cell_row({T("calmodel_update"), Value::cell_row({fields})});
    double context_chars = 0;
    for (auto _ : state) {
        // The record is begun before the request and completed after it has failed, as one
        // sequence; the timing covers all three steps.
        Value record = halqon::bridge::error_init(T("calmodel_update"));
        try {
            const Value in[] = {handle, s.walk, Value(), T("progress.png"), S(3)};
            // The mode 3 makes this throw, and the empty handler lets the loop go on to the
            // record. An exception of another type would still end the run.
            cal::calmodel_impl(T("update"), in);
        } catch (const halqon::runtime::EngineError&) {
        }
        record = halqon::bridge::error_update(record, varargin);
        context_chars = double(record.field("context_str").numel());
        benchmark::DoNotOptimize(record);
    }
    state.counters["context_str_Mchar"] = context_chars / 1e6;
    // Takes the surveyed model out of the globals again, so that later code finds the list and
    // handle as they were before.
    list = saved;
    next = saved_next;
}
BENCHMARK(BM_CalmodelUpdateFailedErrorRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// "calmodel_compute_plmodel" on the surveyed floor above: 30 heavy walls, 10
// dual-band AP positions (20 columns), 500 positions heard by every AP.
// The whole request's work; the counters split off the batch locations and
// count the maps and batches of one call.
void BM_ComputePlmodel(benchmark::State& state) {
    // The reference stays valid because surveyed() returns a static object.
    const Value& rec = surveyed().calmodel;
    const Value datamatrix = rec.field("datamatrix");
    Value plmodel_info_default = rec.field("plmodel_info_default");
    plmodel_info_default.set_field("client_tx_power_dbm_is_swept", rec.field("client_tx_power_dbm_is_swept"));
    // The fit that the search takes as input is computed once, before the worker count is
    // overridden and before any timing. Its first output serves band a and its second band bg.
    const cal::CalmodelComputePlmodelResult fit = cal::calmodel_compute_plmodel_impl(rec, S(1));
    const Value mmse =
        Value::make_struct({{"a", fit.out1},
                            {"bg", fit.out2},
                            {"client_tx_power_dbm_is_swept", rec.field("client_tx_power_dbm_is_swept")}});
    // Band 0 is a and band 1 is bg, in step with the names in mmse.
    const Value dm_a = halqon::survey::datamatrix_select_band(datamatrix, 0);
    const Value dm_bg = halqon::survey::datamatrix_select_band(datamatrix, 1);
    const halqon::runtime::WorkerCountOverride workers(static_cast<std::size_t>(state.range(0)));
    cal::SearchCounts last;
    double total = 0, batches = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        // Fresh counts for each call: the batch seconds are summed over the calls, while the map
        // and batch counters report the last call.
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
    // Both times are means per call, the rest being what the batches do not account for. Two calls
    // of 6 s in total with 4 s in batches give batch_s 2 and rest_s 1.
    state.counters["rest_s"] = (total - batches) / double(calls);
}
// The iteration count is fixed at two, so the library does not repeat the search to find one by
// itself.
BENCHMARK(BM_ComputePlmodel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime();

}  // namespace
