// Thinning of the interior lattice near the outline of a floor that is not a
// rectangle: an AP goes when the APs around it reach all of the area it leaves.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"
#include "planning/voronoi_cells.hpp"

namespace halqon::planning {

// Passes of flagging and removal until a pass removes every AP it flagged; each
// pass prints "Number of redundant APs deleted = " and its flag count at debug
// level 3. Local-mode perimeter APs serve as neighbours and are never removed.
PointList ap_delete_redundant_ap_all(const PointList& ap_interior_xy_ft_in, const PointList& ap_lm_perimeter_xy_ft,
                                     const Outline& outline, double cell_radius_max_ft);

// One flag per interior AP: an AP within 2R of the outline with at least one
// neighbour, each of whose regions without it reaches the vertices it takes over
// from the AP's own clipped region within R.
std::vector<std::uint8_t> ap_is_redundant(const PointList& ap_interior_xy_ft, const PointList& ap_lm_perimeter_xy_ft,
                                          const Outline& outline, double cell_radius_max_ft);

// The decisions of earlier calls with one outline and radius, by the exact
// positions of a candidate and its neighbours, which alone decide: a pass that
// removed a few APs leaves most candidates' neighbourhoods as they were. Only
// decisions whose regions clipped without error or warning are kept, and the
// neighbours' regions clipped one at a time.
struct RedundancyMemo {
    std::unordered_map<std::string, std::uint8_t> decided;
    RegionClipMemo regions;
};
std::vector<std::uint8_t> ap_is_redundant(const PointList& ap_interior_xy_ft, const PointList& ap_lm_perimeter_xy_ft,
                                          const Outline& outline, double cell_radius_max_ft, RedundancyMemo& memo);

// Removes the flagged APs, ascending, each farther than 2R from those already
// removed in this call; all_deleted when every flagged AP went.
struct RedundantApRemoval {
    bool all_deleted = false;
    PointList ap_interior_xy_ft;
};
RedundantApRemoval ap_delete_redundant_ap(const PointList& ap_interior_xy_ft, const std::vector<std::uint8_t>& is_redundant,
                                          double cell_radius_max_ft);

// 1 for each point at most thresh_ft from the outline's edges.
std::vector<std::uint8_t> point_is_near_perimeter(const PointList& ap_interior_xy_ft, const Outline& outline,
                                                  double thresh_ft);

}  // namespace halqon::planning
