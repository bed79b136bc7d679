// The propagation model of one AP evaluated at one client position.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

struct HeatmapParamsAtOnePt {
    runtime::Value out1;      // RSSI in dBm with a plmodel, else the 3-D distance in ft
    runtime::Value txpwr;     // EIRP toward the client, dBm
    runtime::Value azangle;   // client azimuth relative to the AP's azimuth_rad, [0, 2 pi)
    runtime::Value elangle;   // client elevation seen from the AP
    runtime::Value shadow;    // minus the sum of the losses of the walls crossed
    runtime::Value numWalls;  // walls crossed
    runtime::Value WallInfo;  // 1x6: crossed walls of types 1..5, and 6 and above
};

// ap_info: one AP record; client_xyz_ft: 1x3; wall: N x 5, every row used;
// plmodel: [slope gain_1m ...], or empty for the distance mode.
HeatmapParamsAtOnePt heatmap_get_params_at_one_pt(const runtime::Value& ap_info, const runtime::Value& client_xyz_ft,
                                                  const runtime::Value& wall, const runtime::Value& plmodel = {});

}  // namespace halqon::radio
