// Checks of the location request's other inputs: the search rectangle, the
// censorship level and one floor's snap points. Each raises the location
// request's error of its kind ("lcs_node_locate_implNN:system") and returns
// nothing; the callers run them only while input_checking_enable is set.
#pragma once

#include "location/location_info_validate.hpp"
#include "runtime/value.hpp"

namespace halqon::location {

// A 1x4 [x1 y1 x2 y2] with x1 <= x2 and y1 <= y2, every bound within 1e-10
// bins of the grid of the common bin_ft, and inside the map rectangle of every
// normalised AP (error 03; the element number counts the kept APs).
void search_rectangle_ft_validate(const runtime::Value& search_rectangle_ft, double bin_ft,
                                  const NormalisedLocationInfo& location_info);

// One number (error 04) in the RSSI range (error 07); NaN passes.
void min_power_dbm_validate(const runtime::Value& min_power_dbm);

// Empty, or a 1x1 struct with exactly start_idx (1x2), bin_ft (1x1, a power
// of two) and lineidx_count_xyidx (Nx4) (error 11).
void rails_and_regions_line_info_validate(const runtime::Value& rails_and_regions_line_info);

}  // namespace halqon::location
