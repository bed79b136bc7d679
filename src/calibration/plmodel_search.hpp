// The location-scored search of the path-loss models, one run per floor plan
// (with its walls, then without), each ended by its location statistics.
#pragma once

#include "runtime/value.hpp"

namespace halqon::calibration {

struct PlmodelSearchResult {
    runtime::Value plmodel_extended_with_wall_info;
    runtime::Value plmodel_extended_without_wall_info;
    runtime::Value use_wall_for_location_is_recommended;
};

// plmodel_info_default: the record's defaults with its sweep flag set;
// plmodel_info_mmse: the least-squares models (a, bg, client_tx_power_dbm_is_swept).
PlmodelSearchResult plmodel_search(const runtime::Value& calmodel, const runtime::Value& datamatrix_a,
                                   const runtime::Value& datamatrix_bg, const runtime::Value& plmodel_info_default,
                                   const runtime::Value& plmodel_info_mmse);

}  // namespace halqon::calibration
