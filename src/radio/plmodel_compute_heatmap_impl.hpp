// The predicted RSSI heat map of one AP over a square grid of its floor.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

class HeatmapTerms;

struct PlmodelComputeHeatmapResult {
    runtime::Value heatmap;            // nx x ny dBm (-128..-1, marks +128), or 0x0
    runtime::Value start_ft;           // 1x2
    runtime::Value bin_ft;             // scalar, at least 1
    runtime::Value plmodel_stddev_db;  // scalar
    runtime::Value heatmap_params;     // 10x1
};

// Inputs in order: plmodel [slope gain_1m stddev], one ap_info record, bin_ft,
// rssi_heatmap_cutoff_dbm, heatmap_bin_num_max, floorplan_info,
// is_heatmap_location, is_heatmap_site_survey and datamatrix_ap (the AP's
// column of the survey's data matrix, read only for a site-survey map).
// With terms (radio/heatmap_terms.hpp) the slope- and gain-free part of the
// values comes from them, prepared or grown as needed; the result is the same
// bit for bit.
PlmodelComputeHeatmapResult plmodel_compute_heatmap_impl(
    const runtime::Value& plmodel, const runtime::Value& ap_info, const runtime::Value& bin_ft,
    const runtime::Value& rssi_heatmap_cutoff_dbm, const runtime::Value& heatmap_bin_num_max,
    const runtime::Value& floorplan_info, const runtime::Value& is_heatmap_location,
    const runtime::Value& is_heatmap_site_survey, const runtime::Value& datamatrix_ap,
    HeatmapTerms* terms = nullptr);

}  // namespace halqon::radio
