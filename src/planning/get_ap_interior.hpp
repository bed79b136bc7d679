// The interior APs of a floor for one cell radius: a hexagonal lattice over the
// outline's box with the fewest APs among a few candidate counts that cover the
// box, trimmed and thinned on floors that are not rectangles.
#pragma once

#include <cstddef>
#include <vector>

#include "planning/ap_provide_coverage.hpp"
#include "planning/outline.hpp"
#include "planning/point_xy.hpp"

namespace halqon::planning {

// The lattice rows of one count: odd rows (from the bottom) at x_axis_left, even
// rows at x_axis_right (empty for one row), row k at y_axis[k].
struct LatticeAxes {
    std::vector<double> x_axis_left, x_axis_right, y_axis;
};
LatticeAxes ap_place_axes(const Box& extent, std::size_t nx, std::size_t ny);
// The APs of that lattice, position along a row outer, row inner.
PointList ap_place(const Box& extent, std::size_t nx, std::size_t ny);

// The box the lattice is laid on, in the lattice's axes (its rows along the
// longer side), and the initial count [nx ny] as doubles. In location mode 1 a
// box with a side of at most R lays nothing (empty), and a larger one is inset
// by R/2.
struct LatticeFrame {
    bool is_swapped = false;
    bool empty = false;
    Box extent;
    double nx = 0, ny = 0;
    double count() const { return empty ? 0 : nx * ny; }
};
LatticeFrame lattice_frame(const Outline& outline, double cell_radius_max_ft, int plan_type_mode);

// ap_min_num: at least 1. A count of more than 12000 fails before anything is
// laid ("perimeter_get_ap_plan_impl07:system").
PointList get_ap_interior(const PointList& ap_lm_perimeter_xy_ft, const Outline& outline, double ap_min_num,
                          double cell_radius_max_ft, int plan_type_mode, bool is_rectangle);

// The same for a trial of the radius search, beside perimeter_count perimeter
// APs. The redundant-AP passes only remove APs, so a trimmed lattice that with
// the perimeter APs falls short of ap_min_num fails the trial whatever they
// remove: it comes back unpruned, unless the debug level shows the passes.
PointList get_ap_interior(const PointList& ap_lm_perimeter_xy_ft, const Outline& outline, double ap_min_num,
                          double cell_radius_max_ft, int plan_type_mode, bool is_rectangle,
                          std::size_t perimeter_count);

}  // namespace halqon::planning
