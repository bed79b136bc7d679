// How well path-loss models locate the clients of a calibration model: the
// default models against the calibrated ones, as a 5x10 table, the summed
// error of the calibrated models and the located positions per AP floor.
#pragma once

#include "calibration/search_memo.hpp"
#include "runtime/value.hpp"

namespace halqon::calibration {

struct StatsResult {
    runtime::Value location_metric;  // scalar, metres; Inf without clients
    runtime::Value stats;            // 5x10
    runtime::Value client_xy_info;   // fields abg, a, bg: per-floor Fx1 arrays
};

// Maps come from the survey data matrix `datamatrix`; the clients of
// datamatrix_accuracy (and its band parts) are located with them.
StatsResult get_stats(const runtime::Value& datamatrix, const runtime::Value& datamatrix_accuracy,
                      const runtime::Value& datamatrix_accuracy_a, const runtime::Value& datamatrix_accuracy_bg,
                      const runtime::Value& plmodel_info_default, const runtime::Value& plmodel_info_cal,
                      const runtime::Value& bin_ft, const runtime::Value& rssi_heatmap_cutoff_dbm,
                      const runtime::Value& heatmap_bin_num_max, const runtime::Value& floorplan_info,
                      const runtime::Value& is_heatmap_location, const runtime::Value& is_heatmap_site_survey);

runtime::Value datamatrix_get_client_xy_info(
    const runtime::Value& datamatrix, const runtime::Value& datamatrix_accuracy,
    const runtime::Value& datamatrix_accuracy_a, const runtime::Value& datamatrix_accuracy_bg,
    const runtime::Value& plmodel_info_cal, const runtime::Value& bin_ft, const runtime::Value& rssi_heatmap_cutoff_dbm,
    const runtime::Value& heatmap_bin_num_max, const runtime::Value& floorplan_info,
    const runtime::Value& is_heatmap_location, const runtime::Value& is_heatmap_site_survey);

// The per-client results of a batch location grouped by the floors of
// floor_id_unique (Fx1 texts), clients in order.
runtime::Value client_xy_info_calc(const runtime::Value& floor_id_unique, const runtime::Value& true_floor_id,
                                   const runtime::Value& true_xy_ft, const runtime::Value& estimated_floor_id,
                                   const runtime::Value& estimated_xy_ft, const runtime::Value& estimated_floor_xy_ft);

// The same within a search run, sharing its maps and locations.
StatsResult get_stats(SearchMemo& memo, const runtime::Value& datamatrix_accuracy,
                      const runtime::Value& datamatrix_accuracy_a, const runtime::Value& datamatrix_accuracy_bg,
                      const runtime::Value& plmodel_info_default, const runtime::Value& plmodel_info_cal,
                      bool is_heatmap_site_survey);
runtime::Value datamatrix_get_client_xy_info(SearchMemo& memo, const runtime::Value& datamatrix_accuracy,
                                             const runtime::Value& datamatrix_accuracy_a,
                                             const runtime::Value& datamatrix_accuracy_bg,
                                             const runtime::Value& plmodel_info_cal, bool is_heatmap_site_survey);

}  // namespace halqon::calibration
