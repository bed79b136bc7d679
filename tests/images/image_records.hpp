// Small builders of the per-AP records of the best-AP and readiness images,
// and a catch of engine errors, for the image tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/parameter_override.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::images::test_records {

using runtime::Value;

// One description for both kinds of record; a builder ignores the members it has no field for.
// Tests fill it by position, as in {10, 0, 0, 1, map, 10, 1}, so inserting or reordering members
// silently shifts their values. New members belong at the end.
struct Map {
    double ap_tx_power_dbm = 0;
    double start_x = 0, start_y = 0;
    double bin_ft = 1;
    Value heatmap;
    double heatmap_tx_power_dbm = 0;
    double colormap_idx0 = 1;  // best-AP records
    double ap_x = 0, ap_y = 0;  // readiness records
};

// Returns an Nx1 struct array with exactly the fields the best-AP drawing accepts. An empty list
// gives a 0x1 array that still has its fields.
inline Value heatmap_info(const std::vector<Map>& maps) {
    Value info = Value::struct_array(runtime::Dims(maps.size(), 1),
                                     {"ap_tx_power_dbm", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm",
                                      "colormap_idx0"});
    for (std::size_t k = 0; k < maps.size(); ++k) {
        const Map& m = maps[k];
        info.set_field("ap_tx_power_dbm", Value::scalar(m.ap_tx_power_dbm), k);
        // The two coordinates form one 1x2 field, x first.
        info.set_field("start_ft", Value::row({m.start_x, m.start_y}), k);
        info.set_field("bin_ft", Value::scalar(m.bin_ft), k);
        info.set_field("heatmap", m.heatmap, k);
        info.set_field("heatmap_tx_power_dbm", Value::scalar(m.heatmap_tx_power_dbm), k);
        info.set_field("colormap_idx0", Value::scalar(m.colormap_idx0), k);
    }
    return info;
}

// Same layout for the readiness records: no colormap_idx0, but an AP position instead.
inline Value readiness_info(const std::vector<Map>& maps) {
    Value info = Value::struct_array(runtime::Dims(maps.size(), 1),
                                     {"ap_tx_power_dbm", "ap_xyz_ft", "start_ft", "bin_ft", "heatmap",
                                      "heatmap_tx_power_dbm"});
    for (std::size_t k = 0; k < maps.size(); ++k) {
        const Map& m = maps[k];
        info.set_field("ap_tx_power_dbm", Value::scalar(m.ap_tx_power_dbm), k);
        // The height is fixed at 10; a Map has no member for it.
        info.set_field("ap_xyz_ft", Value::row({m.ap_x, m.ap_y, 10}), k);
        info.set_field("start_ft", Value::row({m.start_x, m.start_y}), k);
        info.set_field("bin_ft", Value::scalar(m.bin_ft), k);
        info.set_field("heatmap", m.heatmap, k);
        info.set_field("heatmap_tx_power_dbm", Value::scalar(m.heatmap_tx_power_dbm), k);
    }
    return info;
}

struct Failure {
    std::string identifier;
    std::string message;
};

inline Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {"<none>", ""};
}

using halqon::testing::ChecksOff;

}  // namespace halqon::images::test_records
