// Validation of polygons and rail polylines, and the request "polygon_validate".
//
// A validated polygon (polygon_xy_ft) is N x 2, closed (last row repeats the
// first), runs clockwise and, while input checking is enabled, has at least three
// distinct vertices and no repeated vertex. A validated polyline (polyline_xy_ft)
// is M x 2, never closed, in its given or exactly reversed row order.
#pragma once

#include <cstddef>

#include "runtime/value.hpp"

namespace halqon::geometry {

struct PolygonXyFtValidateResult {
    runtime::Value polygon_xy_ft;  // closed and clockwise
    runtime::Value is_rectangle;   // logical scalar: 5 rows, edges alternating vertical and horizontal
};
// Checks (while input checking is enabled, "polygon_get_ap_plan_impl03:system"),
// always closes and orients.
PolygonXyFtValidateResult polygon_xy_ft_validate(const runtime::Value& polygon_xy_ft);

// Checks (while input checking is enabled, "polyline_xy_ft_validate03:system") and
// always orients: a chain whose closing ring runs counterclockwise is reversed.
// An empty polyline comes back as zeros(0, 2).
runtime::Value polyline_xy_ft_validate(const runtime::Value& polyline_xy_ft);

// The entry function of the request "polygon_validate". Never fails: a polygon
// that does not validate gives [] and 0; otherwise the validated polygon and
// whether it is simple (no two non-adjacent edges cross or touch).
struct PolygonValidateResult {
    runtime::Value polygon_xy_ft;
    runtime::Value is_valid_polygon;  // double 1 or 0
};
PolygonValidateResult polygon_validate_impl(const runtime::Value& polygon_xy_ft);

// The orientation of W against U->V (rows line_pt11, line_pt12, line_pt21 of the
// polygon, 1-based) and whether W lies off the segment UV (1) or on it (0).
struct AngleIsValid {
    double angle_pt;          // (U - V) x (W - V), third element
    double is_valid_polygon;  // 1 or 0
};
AngleIsValid get_angle_is_valid(const runtime::Value& polygon_xy_ft, std::size_t line_pt11, std::size_t line_pt12,
                                std::size_t line_pt21);

}  // namespace halqon::geometry
