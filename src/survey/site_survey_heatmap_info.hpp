// Heat maps of many APs at once, for the calibration models and the host:
// heatmap_info in column form (one row per input AP, in input order, none
// dropped) with the per-floor extents of the maps.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "radio/heatmap_terms.hpp"
#include "survey/dataset_records.hpp"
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
    const runtime::Value& is_heatmap_site_survey, const runtime::Value& dataset,
    const DatasetColumns* dataset_columns = nullptr);

// Prepared heat-map terms of a data matrix's APs, for a caller that computes
// the maps of the same APs on one floor plan under many path-loss models. The
// caller owns it, one per floor plan. Terms are found by the AP's record, so
// band parts of a data matrix and the whole may share one cache; each use
// checks them against the AP, bin size and walls and prepares them afresh when
// any of these differs, so reuse with other inputs stays correct, only slower.
class HeatmapTermsCache {
public:
    // The terms kept for this AP record, or a slot for it (the oldest slot
    // once kMaxAps records are held).
    radio::HeatmapTerms& for_ap(const runtime::Value& ap_info);
    std::size_t size() const noexcept { return entries_.size(); }

    static constexpr std::size_t kMaxAps = 64;

private:
    struct Entry {
        runtime::Value ap_info;
        radio::HeatmapTerms terms;
    };
    std::vector<std::unique_ptr<Entry>> entries_;  // terms handed out stay where they are
    std::size_t next_ = 0;
};

// The AP columns of a data matrix, each with its own samples. With terms the
// maps are the same, computed from (and growing) the prepared terms.
HeatmapInfoResult site_survey_datamatrix_compute_heatmap_info(
    const runtime::Value& plmodel_info, const runtime::Value& datamatrix, const runtime::Value& bin_ft,
    const runtime::Value& rssi_heatmap_cutoff_dbm, const runtime::Value& heatmap_bin_num_max,
    const runtime::Value& floorplan_info, const runtime::Value& is_heatmap_location,
    const runtime::Value& is_heatmap_site_survey, HeatmapTermsCache* terms = nullptr);

}  // namespace halqon::survey
