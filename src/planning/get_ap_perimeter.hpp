// APs along the floor outline for location plans: local-mode APs on every
// vertex and along every edge, or monitor-mode APs on the hull corners of a
// simplified outline and along its edges.
#pragma once

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"

namespace halqon::planning {

struct PerimeterAps {
    PointList ap_lm_xy_ft;  // local-mode APs (mode 1)
    PointList ap_mm_xy_ft;  // monitor-mode APs (mode 2)
};

// The ring whose edges one layout walks, chosen before anything is placed, and
// how many APs the walk places on it (held in double, so a tiny radius gives a
// large or infinite count rather than an overflow). Mode 1 walks the outline at
// spacing at most sqrt(3) R; mode 2 the simplified outline at spacing at least
// sqrt(3) R mm_range_factor, or the outline itself when the simplification
// leaves no area; any other mode walks nothing.
struct PerimeterWalk {
    int plan_type_mode = 0;
    double cell_radius_max_ft = 0;
    PointList ring;
    double ap_spacing_ft = 0;
    double ap_count = 0;  // the edge walk's APs; mode 2 keeps at most these
};
PerimeterWalk perimeter_walk(const Outline& outline, double cell_radius_max_ft, int plan_type_mode,
                             double mm_range_factor);

// The APs of a walk, on the outline it was chosen for.
PerimeterAps place_perimeter_walk(const PerimeterWalk& walk, const Outline& outline);

// Both steps. outline: closed and clockwise.
PerimeterAps get_ap_perimeter(const Outline& outline, double cell_radius_max_ft, int plan_type_mode,
                              double mm_range_factor);

// Walks the edges of the closed ring: APs strictly between the ends of each edge
// at equal steps, 0.001 ft inside, then the edge's end vertex. enforce_spacing:
// steps of at least ap_spacing_ft, and each between-AP farther than its offset
// from the true outline moves onto the outline's closest point; otherwise steps
// of at most ap_spacing_ft. More than 12000 APs fail before any is placed.
PointList place_perimeter_ap(const PointList& ring, double ap_spacing_ft, bool enforce_spacing,
                             const Outline& actual);

}  // namespace halqon::planning
