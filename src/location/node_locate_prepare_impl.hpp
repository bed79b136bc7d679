// The floor and AP choice for one client: from the APs that reported it (with
// their RSSI, floor, position, group key and map extent) it picks the client's
// floor, the APs of that floor to locate with, strongest first, and the search
// rectangle they share. No heat map is read.
#pragma once

#include "runtime/value.hpp"

namespace halqon::location {

struct NodeLocatePrepareResult {
    runtime::Value chosen_floor_id;      // one-row text: the ap_floor_id of one element
    runtime::Value pruned_idx0;          // column of 0-based positions (0x1 when none; 1x1 when no AP has a map)
    runtime::Value search_rectangle_ft;  // 1x4 [xmin ymin xmax ymax]; [-Inf -Inf Inf Inf] when no AP qualifies
};

// location_prep_info: an Nx1 struct array with exactly ap_floor_id, ap_xyz_ft,
// start_ft, heatmap_size, bin_ft, ap_rssi_dbm, client_tx_power_dbm and pair_id.
// Reads rssi_loc_list_len_min, rssi_location_cutoff_dbm,
// rssi_sensitivity_cutoff_dbm and rssi_is_same_floor_dbm after the checks.
NodeLocatePrepareResult node_locate_prepare_impl(const runtime::Value& location_prep_info);

// The parameters the choice reads, taken from the table once for a batch of
// clients (so that clients located side by side read nothing shared). They are
// kept as stored: a value that is no number fails where the choice reads it.
struct PrepareParams {
    bool input_checking_enable = true;
    runtime::Value rssi_loc_list_len_min, rssi_location_cutoff_dbm, rssi_sensitivity_cutoff_dbm,
        rssi_is_same_floor_dbm;
};
PrepareParams prepare_params_read();
// The same choice with the given parameters.
NodeLocatePrepareResult node_locate_prepare_impl(const runtime::Value& location_prep_info,
                                                 const PrepareParams& params);

// The checks of node_locate_prepare_impl ("node_locate_prepare_impl02:system"
// and 04 to 13; a NaN client_tx_power_dbm fails error 11), skipped while
// input_checking_enable is 0.
void location_prep_info_validate(const runtime::Value& location_prep_info);
void location_prep_info_validate(const runtime::Value& location_prep_info, bool input_checking_enable);

}  // namespace halqon::location
