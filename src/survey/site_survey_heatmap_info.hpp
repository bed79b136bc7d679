// Heat maps of many APs at once, for the calibration models and the host:
// heatmap_info in column form (one row per input AP, in input order, none
// dropped) with the per-floor extents of the maps.
#pragma once

#include <cstddef>
#include <vector>

#include "radio/heatmap_terms.hpp"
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

// Prepared heat-map terms of a data matrix's AP columns, for a caller that
// computes the maps of the same APs on one floor plan under many path-loss
// models. The caller owns it, one per floor plan; a column's terms are checked
// against its AP, bin size and walls at every use and prepared afresh when any
// of them differs, so reuse with other inputs stays correct, only slower.
class HeatmapTermsCache {
public:
    // The terms of column i of n.
    radio::HeatmapTerms& column(std::size_t i, std::size_t n) {
        if (columns_.size() < n) columns_.resize(n);
        return columns_[i];
    }
    std::size_t size() const noexcept { return columns_.size(); }

private:
    std::vector<radio::HeatmapTerms> columns_;
};

// The AP columns of a data matrix, each with its own samples. With terms the
// maps are the same, computed from (and growing) the prepared terms.
HeatmapInfoResult site_survey_datamatrix_compute_heatmap_info(
    const runtime::Value& plmodel_info, const runtime::Value& datamatrix, const runtime::Value& bin_ft,
    const runtime::Value& rssi_heatmap_cutoff_dbm, const runtime::Value& heatmap_bin_num_max,
    const runtime::Value& floorplan_info, const runtime::Value& is_heatmap_location,
    const runtime::Value& is_heatmap_site_survey, HeatmapTermsCache* terms = nullptr);

}  // namespace halqon::survey
