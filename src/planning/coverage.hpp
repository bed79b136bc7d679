// The area APs cover: a disc of the cell radius around each, drawn as a
// 16-corner polygon inside the true circle, and the union over an AP list.
#pragma once

#include "planning/point_xy.hpp"

namespace halqon::planning {

inline constexpr std::size_t kDiscCorners = 16;

// 16 corners on the circle, the first east of the centre, then clockwise in
// steps of 22.5 degrees; not closed.
PointList ap_get_coverage(PointXY center, double radius);

// The union of the discs around every AP, through the polygon clipper: a contour
// list (outer contours clockwise, holes counterclockwise), empty without APs. The
// first disc enters as built.
PointList ap_get_coverage_all(const PointList& ap_lm_xy_ft, double radius_ft);

}  // namespace halqon::planning
