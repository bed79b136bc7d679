// "ap2ap_rssi_dbm": the RSSI at which each AP of a data matrix would hear
// each other AP, from the sender's power, both antennas' gains toward each
// other, the band's path-loss model and a loss per floor of separation.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

// Na x Na, entry (r, t) = at AP r of AP t; NaN where the two bands differ.
// floor_idx: Na 1-based positions into floor_z_ft; floor_to_floor_pathloss_db
// entry s + 1 is the loss across s floors; plmodel_info.a and .bg are
// [slope, gain at 1 m, ...]. Sizes outside these fail with the runtime's
// index or size errors.
runtime::Value datamatrix_ap2ap_rssi_dbm(const runtime::Value& datamatrix_in, const runtime::Value& plmodel_info,
                                         const runtime::Value& floor_z_ft, const runtime::Value& floor_idx,
                                         const runtime::Value& floor_to_floor_pathloss_db);

}  // namespace halqon::survey
