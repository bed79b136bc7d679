// The per-floor summary of computed heat maps: one record per floor (floor_id,
// bin_ft, extent_xyxy_ft, rails_and_regions_info) in the order the floors got
// their first map. The union rectangle only widens, the bin only shrinks, and
// a floor's rails and regions are fixed by its first map.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

// The empty list: 0x1 with the four fields.
runtime::Value heatmap_extent_info_init();

// Adds the map's rectangle [sx sy sx+b*nx sy+b*ny] to its floor's record, or
// appends a record for a floor not yet listed (its rails and regions taken
// from the first floor of floorplan_info with that id, else empty).
runtime::Value heatmap_extent_info_update(const runtime::Value& heatmap_extent_info_in,
                                          const runtime::Value& floorplan_info, const runtime::Value& floor_id,
                                          const runtime::Value& heatmap_xy_size, const runtime::Value& start_ft,
                                          const runtime::Value& bin_ft);

}  // namespace halqon::survey
