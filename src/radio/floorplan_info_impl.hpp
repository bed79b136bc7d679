// The floor-plan service: validation and normal form of a floor list, the
// heavy-wall filter of the calibration models, and the per-floor lookups of
// the heat-map computation.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

struct FloorplanInfoImplResult {
    runtime::Value floorplan_info;
    runtime::Value out1;  // filter: wall_is_too_many_heavy_walls; validate: empty
};

// method_str "validate" (in1 = input_checking_enable) or "filter".
FloorplanInfoImplResult floorplan_info_impl(const runtime::Value& method_str, const runtime::Value& floorplan_info_in,
                                            const runtime::Value& in1 = {});

runtime::Value floorplan_info_validate(const runtime::Value& floorplan_info_in,
                                       const runtime::Value& input_checking_enable);

struct FloorplanInfoFilterResult {
    runtime::Value floorplan_info;
    double wall_is_too_many_heavy_walls = 0;
};
FloorplanInfoFilterResult floorplan_info_filter(const runtime::Value& floorplan_info_in);

// The cleaned walls (Nx5; heavy walls only for a location map) of the first
// floor whose floor_id equals floor_id, 0x5 when there is none.
runtime::Value floorplan_info_get_wall(const runtime::Value& floorplan_info, const runtime::Value& floor_id,
                                       const runtime::Value& is_heatmap_location);
// That floor's rails_and_regions_info, or empty.
runtime::Value floorplan_info_get_rails_and_regions_info(const runtime::Value& floorplan_info,
                                                         const runtime::Value& floor_id);

}  // namespace halqon::radio
