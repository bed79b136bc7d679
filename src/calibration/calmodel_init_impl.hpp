// A new calibration model record: defaults, input checks, the floor plan
// reduced to heavy walls, the APs validated, and the first progress image.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

struct CalmodelInitResult {
    runtime::Value calmodel;
    runtime::Value wall_is_too_many_heavy_walls;
};

// inputs: floorplan_info, activeFloorId, ap_info, image_size_ft, accuracy_ft,
// bin_ft, rssi_heatmap_cutoff_dbm, heatmap_bin_num_max,
// client_tx_power_dbm_is_swept, plmodel_info_default,
// is_rssi_gathering_reliable, is_heatmap_site_survey (absent ones empty).
CalmodelInitResult calmodel_init_impl(double handle, std::span<const runtime::Value> inputs);

// The default plmodel_info: a [-3.3 -47 7], bg [-3.3 -40 7], not swept.
runtime::Value plmodel_info_default();
// The validity rule of plmodel_info: exactly a, bg (1x3 numeric) and
// client_tx_power_dbm_is_swept (0 or 1), in any order.
bool plmodel_info_is_valid(const runtime::Value& plmodel_info);

}  // namespace halqon::calibration
