// The last step of a full layout: a bounded greedy local search that moves the
// interior APs by short steps where that does not raise their cost, and the
// cost itself.
//
// Positions live in one list [interior; local-mode perimeter; monitor-mode
// perimeter]; the local-mode list is its first Ni + Nl rows, so a move writes
// one row that both lists share. Indices are 0-based.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"
#include "planning/voronoi_distance.hpp"

namespace halqon::planning {

using NeighborList = std::vector<std::vector<std::size_t>>;

// Reused working lists of the cost, so that the thousands of evaluations of one
// refinement allocate nothing once warm.
struct MetricScratch {
    PointList cell_sites;
    std::vector<double> values, gaps;

    // The clipped cells of interior AP k (cells[k]) by the exact sites they were
    // built from, the latest few: an AP whose own position and whose neighbours'
    // are those of an earlier evaluation has that cell again, so its Voronoi
    // diagram is not built twice. Left empty, nothing is kept; only a holder of
    // one outline for the scratch's whole life may size it.
    struct KeptCell {
        PointList sites;
        VoronoiDistance cell;
    };
    std::vector<std::vector<KeptCell>> cells;
};

// The cost in feet of interior AP mobile_idx at its current position: 100 S when
// it stands outside the outline, plus 10 per foot by which its clipped cell
// among its local-mode neighbours reaches beyond R, plus the spread of its cell's
// corner distances (mode 0) or of its distances and angular gaps to all its
// neighbours (other modes). NaN when that spread has nothing to measure: an
// empty clipped cell in mode 0, no neighbour in the other modes.
double ap_compute_rubber_band_metric(std::size_t mobile_idx, std::span<const PointXY> ap_lm_xy_ft,
                                     std::span<const PointXY> ap_xy_ft, const NeighborList& neighbor_lm_list,
                                     const NeighborList& neighbor_list, const Outline& outline,
                                     double cell_radius_max_ft, int plan_type_mode, MetricScratch& scratch);
double ap_compute_rubber_band_metric(std::size_t mobile_idx, std::span<const PointXY> ap_lm_xy_ft,
                                     std::span<const PointXY> ap_xy_ft, const NeighborList& neighbor_lm_list,
                                     const NeighborList& neighbor_list, const Outline& outline,
                                     double cell_radius_max_ft, int plan_type_mode);

// The costs of interior APs 0 .. num_interior - 1, in order.
std::vector<double> ap_compute_rubber_band_metric_all(std::size_t num_interior, std::span<const PointXY> ap_lm_xy_ft,
                                                      std::span<const PointXY> ap_xy_ft,
                                                      const NeighborList& neighbor_lm_list,
                                                      const NeighborList& neighbor_list, const Outline& outline,
                                                      double cell_radius_max_ft, int plan_type_mode,
                                                      MetricScratch& scratch);

// The best of eight steps of stepsize_ft (45 degrees first, +x last) and
// staying, for AP mobile_idx of the full list ap_xy_ft whose first
// num_local_mode rows are the local-mode list. The lowest slot wins ties, so a
// step that costs as much as staying is taken; when every cost is NaN the AP
// stays. ap_xy_ft comes back as it came; the result is the AP's new row.
struct ApAdaptResult {
    PointXY ap_row_xy_ft;
    bool is_changed = false;
};
ApAdaptResult ap_adapt(std::size_t mobile_idx, std::span<PointXY> ap_xy_ft, std::size_t num_local_mode,
                       const NeighborList& neighbor_lm_list, const NeighborList& neighbor_list, double stepsize_ft,
                       const Outline& outline, double cell_radius_max_ft, int plan_type_mode, MetricScratch& scratch);

// Processor seconds used so far; the refinement ends after a pass that moved an
// AP once 15 of them have passed since it began.
using CpuClock = std::function<double()>;

// At most five passes with steps of 0.14, 0.1, 0.06, 0.06, 0.06 times S over the
// APs whose cost is at least 0.05 S, dearest first. Returns the interior APs,
// moved or not; the perimeter APs never move. Debug level 3 shows
// "Accumulated rubber band metric = " each pass and "Timeout abort at
// iteration = " when time runs out.
PointList rubber_band(const PointList& ap_interior_xy_ft, const PointList& ap_lm_perimeter_xy_ft,
                      const PointList& ap_mm_perimeter_xy_ft, const Outline& outline, double cell_radius_max_ft,
                      int plan_type_mode, const CpuClock& cputime);

}  // namespace halqon::planning
