// Stand-ins for the entry functions of subsystems not built into this library
// yet, with the signatures the request table calls. Each fails with
// "request_table02:system": the operation is not available in this build.
// Wiring a subsystem in means calling its entry function from the request
// table's adapter in place of the stand-in, and deleting the stand-in here.
#pragma once

#include "runtime/value.hpp"

namespace halqon::host::unavailable {

using runtime::Value;

// --- site surveys and datasets --------------------------------------------------
// The store of open site surveys: a method and up to nine arguments; results
// in order (init: handle; ap_info_compute_heatmap: heatmap, start_ft, bin_ft,
// plmodel_stddev_db, heatmap_params; get_rails_and_regions_line_info:
// rails_and_regions_line_info; ap_info_compute_heatmap_info: heatmap_info,
// rails_and_regions_line_info; finish: none).
struct SiteSurveyResult { Value out1, out2, out3, out4, out5; };
SiteSurveyResult site_survey_impl(const Value& method_str, const Value& a1 = {}, const Value& a2 = {},
                                  const Value& a3 = {}, const Value& a4 = {}, const Value& a5 = {},
                                  const Value& a6 = {}, const Value& a7 = {}, const Value& a8 = {},
                                  const Value& a9 = {});

// --- path-loss calibration ------------------------------------------------------
// The store of calibration models: a method and up to twelve arguments;
// results in order (init: handle, wall_is_too_many_heavy_walls; update:
// plmodel_a, plmodel_bg, err_a, err_bg, relative_progress_a_bg,
// measurements_a_bg_num, locations_a_bg_num; compute_plmodel:
// plmodel_extended_with_wall_info, plmodel_extended_without_wall_info,
// use_wall_for_location_is_recommended; finish: none).
struct CalmodelResult { Value out1, out2, out3, out4, out5, out6, out7; };
CalmodelResult calmodel_impl(const Value& method_str, const Value& a1 = {}, const Value& a2 = {},
                             const Value& a3 = {}, const Value& a4 = {}, const Value& a5 = {}, const Value& a6 = {},
                             const Value& a7 = {}, const Value& a8 = {}, const Value& a9 = {},
                             const Value& a10 = {}, const Value& a11 = {}, const Value& a12 = {});

struct CalmodelProgressResult { Value calmodel_relative_progress_a_bg, measurements_a_bg_num, locations_a_bg_num; };
CalmodelProgressResult calmodel_get_progress_impl(const Value& dataset);

}  // namespace halqon::host::unavailable
