// Correction of one AP's heat map by site-survey measurements of that AP.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

struct HeatmapApplySiteSurveyResult {
    runtime::Value heatmap;         // corrected map, double, same size as the input
    runtime::Value heatmap_params;  // the summary record, entries 6 to 10 updated
};

// heatmap (nx x ny, dBm, marks as RSSI + 128), start_ft (1x2), bin_ft,
// heatmap_tx_power_dbm, ap_xyz_ft (1x3) and client_xyz_txp_rssi_count_prop
// (N x 7: x, y, z, client power, RSSI at the AP, count, proportion) are
// required; an empty is_heatmap_with_exclusion or heatmap_params counts as left out.
HeatmapApplySiteSurveyResult heatmap_apply_site_survey(const runtime::Value& heatmap, const runtime::Value& start_ft,
                                                       const runtime::Value& bin_ft,
                                                       const runtime::Value& heatmap_tx_power_dbm,
                                                       const runtime::Value& ap_xyz_ft,
                                                       const runtime::Value& client_xyz_txp_rssi_count_prop,
                                                       const runtime::Value& is_heatmap_with_exclusion = {},
                                                       const runtime::Value& heatmap_params = {});

}  // namespace halqon::radio
