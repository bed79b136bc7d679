// The part of the floor one AP serves among the APs around it, and how far it
// reaches: the AP's Voronoi region clipped to the outline and the distances from
// the AP to the region's corners.
#pragma once

#include <optional>
#include <vector>

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"

namespace halqon::planning {

struct VoronoiDistance {
    std::vector<double> half_distance_list;  // one per row of intersect_xy_ft (NaN at separators)
    std::optional<double> half_distance_max;  // largest non-NaN entry; none for an empty list
    PointList intersect_xy_ft;                // the contour holding the AP, else the whole contour list
};

// ap_local_xy_ft_in: the AP first, then the APs that bound its region (at least
// the AP; none raises the runtime's index error).
VoronoiDistance voronoi_distance(const PointList& ap_local_xy_ft_in, const Outline& outline);
// The same, telling whether clipping the region raised nothing and warned nothing.
VoronoiDistance voronoi_distance(const PointList& ap_local_xy_ft_in, const Outline& outline, bool& quiet);

}  // namespace halqon::planning
