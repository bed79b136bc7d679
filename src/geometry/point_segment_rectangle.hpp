// Distances between points, segments and vertex chains, intersection of
// axis-aligned rectangles ([xmin ymin xmax ymax]) and client-by-AP angles.
// Inputs of the wrong shape fail with the runtime's index or size errors.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::geometry {

// Euclidean distance row by row; a one-row operand is used against every row of the other.
runtime::Value point_get_distance_to_point(const runtime::Value& xy1, const runtime::Value& xy2);

struct PointGetDistanceToLineResult {
    runtime::Value distance;    // scalar
    runtime::Value closest_xy;  // 1 x 2
};
// point_xy: 1 x 2; line_xy: rows 1 and 2 are the segment's ends. A zero-length
// segment projects onto its end.
PointGetDistanceToLineResult point_get_distance_to_line(const runtime::Value& point_xy, const runtime::Value& line_xy);

struct PointGetClosestPointOnPolygonResult {
    runtime::Value closest_xy_ft;    // 1 x 2 (empty with fewer than 2 chain rows)
    runtime::Value min_distance_ft;  // scalar (empty likewise)
};
// The nearest point of the chain's segments row i to row i + 1 (not wrapped).
PointGetClosestPointOnPolygonResult point_get_closest_point_on_polygon(const runtime::Value& xy_ft,
                                                                       const runtime::Value& perimeter_xy_ft);

// The overlap of two rectangles as a 1 x 4 row, or 0 x 0 when it
// has no positive width or height.
runtime::Value lcs_rectangle_get_intersect_one(const runtime::Value& xyxy1, const runtime::Value& xyxy2);

struct GetAngleDistancesResult {
    runtime::Value azimuth_rad;    // Nc x Na
    runtime::Value elevation_rad;  // Nc x Na
    runtime::Value distance_ft;    // Nc x Na
};
// Directions and distances from each AP (Na x 3) to each client (Nc x 3).
GetAngleDistancesResult get_angle_distances(const runtime::Value& ap_xyz_ft, const runtime::Value& client_xyz_ft);

// The kernels, on plain doubles.
struct ClosestPoint {
    bool found = false;  // false for a chain of fewer than two rows
    double x = 0, y = 0, distance = 0;
};
ClosestPoint closest_point_on_segment(double px, double py, double ax, double ay, double bx, double by);
ClosestPoint closest_point_on_chain(double px, double py, std::span<const double> chain_x,
                                    std::span<const double> chain_y);

}  // namespace halqon::geometry
