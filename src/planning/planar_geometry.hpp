// Small planar routines of the planner on point lists: distance matrices,
// directions, outline areas, the largest distance and the angle at a corner.
// Distances to points, segments and chains are the geometry module's
// (geometry/point_segment_rectangle.hpp) and point_distance (point_xy.hpp).
// Nothing here checks coordinates; NaN passes into the results.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "planning/point_xy.hpp"

namespace halqon::planning {

// All pairwise distances, row i for a[i], column j for b[j], stored row after row.
struct DistanceMatrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> d;
    double operator()(std::size_t i, std::size_t j) const { return d[i * cols + j]; }
};
DistanceMatrix get_distance_matrix(const PointList& a, const PointList& b);

// atan2(to.y - from.y, to.x - from.x), in [-pi, pi]; two equal points give 0.
inline double point_angle_to_point(PointXY from, PointXY to) { return std::atan2(to.y - from.y, to.x - from.x); }
// Row by row; a one-point list goes against every row of the other. Lists of
// other unequal lengths raise the runtime's size error.
std::vector<double> point_get_angle_to_point(const PointList& from, const PointList& to);

// Area of an outline by the trapezoid sum over consecutive rows, without a
// closing step (the layout engine passes a closed outline); 0 below 3 rows.
double polyarea_safe(const PointList& xy);
// The same after always appending the first row; an empty outline raises the
// runtime's index error.
double polyarea_safe_closing(const PointList& xy_in);

// The largest distance between two of the points: 0 for one, none for none.
// Distances to a NaN point are skipped; NaN when nothing else is left.
std::optional<double> point_get_distance_max(const PointList& xy);

// The angle at b between the rays to a and to c, in [0, pi]; 0 when a ray has
// no length.
double point_get_angle(PointXY a, PointXY b, PointXY c);

}  // namespace halqon::planning
