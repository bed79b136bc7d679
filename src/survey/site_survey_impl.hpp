// The store of open site surveys and its entry: surveys are opened on a
// dataset under integer handles (from 1, never reused, at most 20 open), heat
// maps of one AP are computed on them, their floors' snap lines read, and
// they are finished. Two further methods compute the heat maps of many APs
// without touching the store. The store lives in the process-wide values
// site_survey_handle and site_survey_list, written only after success.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

inline constexpr std::size_t MAX_SIMULTANEOUS_SITE_SURVEYS = 20;

struct SiteSurveyOutputs {
    runtime::Value out1, out2, out3, out4, out5;
};

// method_str, then the method's inputs in order (unread ones ignored):
//   "init" dataset -> handle
//   "ap_info_compute_heatmap" handle, plmodel, ap_info, bin_ft, cut-off, bin
//       limit, floorplan_info, is_heatmap_location, is_heatmap_site_survey
//       -> heatmap, start_ft, bin_ft, plmodel_stddev_db, heatmap_params
//   "get_rails_and_regions_line_info" handle -> rails_and_regions_line_info
//   "finish" handle -> []
//   "ap_info_compute_heatmap_info" plmodel_info, ap_info, bin_ft, cut-off,
//       bin limit, floorplan_info, the two flags, dataset
//       -> heatmap_info, rails_and_regions_line_info
//   "datamatrix_compute_heatmap_info" the same with a data matrix in place of
//       ap_info and no dataset.
SiteSurveyOutputs site_survey_impl(const runtime::Value& method_str, const runtime::Value& in1 = {},
                                   const runtime::Value& in2 = {}, const runtime::Value& in3 = {},
                                   const runtime::Value& in4 = {}, const runtime::Value& in5 = {},
                                   const runtime::Value& in6 = {}, const runtime::Value& in7 = {},
                                   const runtime::Value& in8 = {}, const runtime::Value& in9 = {});

}  // namespace halqon::survey
