// The location-scored search of the path-loss models, one run per floor plan
// (with its walls, then without), each ended by its location statistics.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "calibration/search_memo.hpp"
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

// For tests and benchmarks: the memo can be switched off (every map and batch
// computed afresh), and the work of both runs tallied into counts.
struct SearchOptions {
    bool memo = true;
    SearchCounts* counts = nullptr;
};
PlmodelSearchResult plmodel_search(const runtime::Value& calmodel, const runtime::Value& datamatrix_a,
                                   const runtime::Value& datamatrix_bg, const runtime::Value& plmodel_info_default,
                                   const runtime::Value& plmodel_info_mmse, const SearchOptions& options);

// List k (1: slope a, 2: slope bg, 3: gain at 1 m a, 4: gain at 1 m bg): the
// least-squares value, then the fixed values.
std::vector<double> plmodel_candidates(const runtime::Value& plmodel_info_mmse, int k);
// The smallest score and the 0-based position of its first occurrence; NaN
// scores are passed over, and all NaN gives NaN at position 0.
std::pair<double, std::size_t> first_minimum(std::span<const double> metric);

}  // namespace halqon::calibration
