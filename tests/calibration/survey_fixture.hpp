// A small synthetic site survey for the search and statistics tests: APs on a
// square floor, clients on a grid, RSSI from a known model with seeded noise,
// and the calibration model record that holds it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calmodel_init_impl.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"

namespace halqon::testing {

struct SurveyAp {
    double x, y, band;
    std::string floor = "f1";
};

struct SurveySpec {
    std::vector<SurveyAp> aps;
    std::size_t grid = 8;      // grid x grid client locations
    double side_ft = 120;      // floor edge
    std::string client_floor = "f1";
    std::uint32_t seed = 7;
    double wall_db = 0;  // lost through the wall of survey_floorplan(true)
};

// Whether the path from (x1, y1) to (x2, y2) crosses the wall x = 60, 0 <= y <= 70.
inline bool crosses_survey_wall(double x1, double y1, double x2, double y2) {
    if ((x1 - 60) * (x2 - 60) >= 0) return false;
    const double y = y1 + (y2 - y1) * (60 - x1) / (x2 - x1);
    return y >= 0 && y <= 70;
}

// The three-position, dual-band layout: both bands eligible (8x8 clients,
// 192 links per band).
inline std::vector<SurveyAp> dual_band_aps() {
    std::vector<SurveyAp> aps;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{20, 20}, {100, 30}, {60, 100}})
        for (double band : {0.0, 1.0}) aps.push_back({x, y, band});
    return aps;
}

inline runtime::Value survey_dataset(const SurveySpec& spec) {
    using runtime::Value;
    const std::vector<std::string> names = {"dataset_id",     "ap_mac_address",   "ap_floor_id",     "ap_xyz_ft",
                                            "ap_azimuth_rad", "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",
                                            "ap_band",        "ap_rssi_dbm",      "client_floor_id", "client_xyz_ft",
                                            "client_tx_power_dbm", "pair_id",     "count"};
    const std::size_t nc = spec.grid * spec.grid;
    Value d = Value::struct_array(runtime::Dims(nc * spec.aps.size(), 1), names);
    std::uint32_t state = spec.seed;
    auto noise = [&] {  // roughly uniform in [-3, 3] dB
        state = state * 1664525u + 1013904223u;
        return 6.0 * (double(state >> 8) / double(1u << 24)) - 3.0;
    };
    std::size_t k = 0;
    for (std::size_t c = 0; c < nc; ++c) {
        const double x = 5 + (spec.side_ft - 10) * double(c % spec.grid) / double(spec.grid - 1);
        const double y = 5 + (spec.side_ft - 10) * double(c / spec.grid) / double(spec.grid - 1);
        for (const SurveyAp& ap : spec.aps) {
            const bool a = ap.band == 0;
            const double d_m = std::max(1.0, 0.3048 * std::hypot(x - ap.x, y - ap.y, 7.0));
            const double wall = crosses_survey_wall(ap.x, ap.y, x, y) ? spec.wall_db : 0;
            const double rssi =
                std::round(20 + (a ? -44 : -38) + (a ? -3.5 : -3.0) * 10 * std::log10(d_m) - wall + noise());
            d.set_field("dataset_id", Value::scalar(double(c + 1)), k);
            d.set_field("ap_mac_address", Value::text("00:00:00:00:00:01"), k);
            d.set_field("ap_floor_id", Value::text(ap.floor), k);
            d.set_field("ap_xyz_ft", Value::row({ap.x, ap.y, 10}), k);
            d.set_field("ap_azimuth_rad", Value::scalar(0), k);
            d.set_field("ap_elevation_rad", Value::scalar(0), k);
            d.set_field("ap_antenna_name", Value::text(a ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4"), k);
            d.set_field("ap_tx_power_dbm", Value::scalar(20), k);
            d.set_field("ap_band", Value::scalar(ap.band), k);
            d.set_field("ap_rssi_dbm", Value::scalar(rssi), k);
            d.set_field("client_floor_id", Value::text(spec.client_floor), k);
            d.set_field("client_xyz_ft", Value::row({x, y, 3}), k);
            d.set_field("client_tx_power_dbm", Value::scalar(16), k);
            d.set_field("pair_id", Value::scalar(0), k);
            d.set_field("count", Value::scalar(1), k);
            ++k;
        }
    }
    return d;
}

inline runtime::Value survey_datamatrix(const SurveySpec& spec) {
    return survey::datamatrix_add(survey::datamatrix_empty(), survey_dataset(spec));
}

// One heavy wall across the middle of floor f1 (none when walls is false).
inline runtime::Value survey_floorplan(bool walls) {
    using runtime::Value;
    Value f = Value::struct_array(runtime::Dims(1, 1), {"floor_id", "wall"});
    f.set_field("floor_id", Value::text("f1"));
    f.set_field("wall", walls ? Value::matrix(1, 5, {60, 60, 0, 70, 1}) : Value::zeros(0, 5));
    return f;
}

// A calibration model record over the survey: coarse bins keep maps small.
inline runtime::Value survey_calmodel(const runtime::Value& datamatrix, bool walls,
                                      const runtime::Value& datamatrix_accuracy = runtime::Value()) {
    using runtime::Value;
    std::vector<Value> in(12);
    in[0] = survey_floorplan(walls);
    in[1] = Value::text("f1");
    in[2] = Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                                {"floor_id", Value::text("f1")},
                                {"xyz_ft", Value::row({20, 20, 10})},
                                {"azimuth_rad", Value::scalar(0)},
                                {"elevation_rad", Value::scalar(0)},
                                {"tx_power_dbm", Value::scalar(20)},
                                {"band", Value::scalar(1)},
                                {"antenna_name", Value::text("CEILING-MOUNT-2G4")}});
    in[3] = Value::row({120, 120});
    in[5] = Value::scalar(8);
    in[7] = Value::scalar(1500);
    Value rec = calibration::calmodel_init_impl(1, in).calmodel;
    rec.set_field("datamatrix", datamatrix);
    if (!datamatrix_accuracy.empty()) rec.set_field("datamatrix_accuracy", datamatrix_accuracy);
    return rec;
}

}  // namespace halqon::testing
