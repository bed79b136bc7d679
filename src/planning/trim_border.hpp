// Which lattice APs stay on a floor that is not a rectangle: those inside, and
// (outside location plans) those outside whose Voronoi region still reaches the
// floor, moved just inside the outline.
#pragma once

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"

namespace halqon::planning {

// plan_type_mode 1: the APs whose 16 probes at 1e-10 R all lie inside or on the
// outline, unmoved. Other modes: the APs inside or on the outline in lattice
// order, then the outside APs whose region among the lattice (bounded by far
// points) meets the floor, each snapped onto the outline. The diagram is built
// only when some AP is outside.
PointList trim_border(const PointList& ap_interior_xy_ft_in, const Outline& outline, double cell_radius_max_ft,
                      int plan_type_mode);

// The point 0.001 ft beyond the outline's closest point c on the line from p
// through c; c itself when p lies on the outline (no direction).
PointXY snap_to_perimeter(PointXY outside_xy_ft, const Outline& outline);

}  // namespace halqon::planning
