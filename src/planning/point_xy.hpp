// Points of the planner: [x y] pairs in feet, held in vectors. A contour list
// keeps its separator rows as points whose coordinates are NaN.
#pragma once

#include <cmath>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::planning {

struct PointXY {
    double x = 0, y = 0;
    friend bool operator==(const PointXY&, const PointXY&) = default;
};
using PointList = std::vector<PointXY>;

// Straight-line distance, written as the planner's distance routines write it.
inline double point_distance(PointXY a, PointXY b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

inline bool is_separator(PointXY p) { return std::isnan(p.x); }

// An N x 2 double matrix of the points, and back (columns 1 and 2 of any numeric
// matrix; the runtime's index error for a non-empty one with fewer columns).
runtime::Value to_value(const PointList& points);
PointList points_from_value(const runtime::Value& xy);

}  // namespace halqon::planning
