// Heat maps of many APs at once, for the calibration models and the host:
// heatmap_info in column form (one row per input AP, in input order, none
// dropped) with the per-floor extents of the maps.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

struct HeatmapInfoResult {
    runtime::Value heatmap_info;         // 1x1: heatmap, start_ft, bin_ft, plmodel_stddev_db,
                                         // heatmap_tx_power_dbm, client_tx_power_dbm_is_swept
    runtime::Value heatmap_extent_info;  // the floors the maps cover
};

// The APs of an ap_info list; with is_heatmap_site_survey true each map is
// corrected by that AP's samples of the (validated) dataset, which is turned
// into one data matrix per call.
HeatmapInfoResult site_survey_ap_info_compute_heatmap_info(
    const runtime::Value& plmodel_info, const runtime::Value& ap_info, const runtime::Value& bin_ft,
    const runtime::Value& rssi_heatmap_cutoff_dbm, const runtime::Value& heatmap_bin_num_max,
    const runtime::Value& floorplan_info, const runtime::Value& is_heatmap_location,
    const runtime::Value& is_heatmap_site_survey, const runtime::Value& dataset);

// The AP columns of a data matrix, each with its own samples.
HeatmapInfoResult site_survey_datamatrix_compute_heatmap_info(
    const runtime::Value& plmodel_info, const runtime::Value& datamatrix, const runtime::Value& bin_ft,
    const runtime::Value& rssi_heatmap_cutoff_dbm, const runtime::Value& heatmap_bin_num_max,
    const runtime::Value& floorplan_info, const runtime::Value& is_heatmap_location,
    const runtime::Value& is_heatmap_site_survey);

}  // namespace halqon::survey
