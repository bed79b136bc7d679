// Argument checks and defaults of the site-survey store and its heat-map-info
// methods. The checks run only while input checking is on; the two defaults
// and the floor-plan normal form always apply.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

struct SiteSurveyValidation {
    runtime::Value rssi_heatmap_cutoff_dbm;  // -112 when given empty
    runtime::Value heatmap_bin_num_max;      // 50000 when given empty
    runtime::Value floorplan_info;           // validated form
};

// Checks bin_ft (06), the cut-off (07), the bin limit (08) and the two flags
// (10, 11) in this order while input_checking_enable is set.
SiteSurveyValidation site_survey_validate(bool input_checking_enable, const runtime::Value& bin_ft,
                                          const runtime::Value& rssi_heatmap_cutoff_dbm,
                                          const runtime::Value& heatmap_bin_num_max,
                                          const runtime::Value& floorplan_info,
                                          const runtime::Value& is_heatmap_location,
                                          const runtime::Value& is_heatmap_site_survey);

// A numeric scalar, else "site_survey_impl04:system".
void handle_validate(const runtime::Value& handle);
// A 1x3 numeric, else "site_survey_impl05:system".
void plmodel_validate(const runtime::Value& plmodel);
// Exactly the fields a, bg (1x3 numeric) and client_tx_power_dbm_is_swept
// (0 or 1), else "site_survey_impl12:system".
void plmodel_info_validate(const runtime::Value& plmodel_info);

// Not empty and every element nonzero.
bool flag_is_true(const runtime::Value& flag);

}  // namespace halqon::survey
