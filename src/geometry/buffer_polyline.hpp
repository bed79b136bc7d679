// The region within a given width of a polyline.
//
// Each segment is widened into a hexagon reaching `width` on each side and
// ending in a pointed cap `width` beyond each end point. The union mode unites
// the hexagons, fills enclosed holes and simplifies the outline (tolerance
// width_error_ratio * width); the line-by-line mode returns the hexagons one per
// segment.
#pragma once

#include "runtime/value.hpp"

namespace halqon::geometry {

struct BufferPolylineResult {
    // Union mode: a contour list of clockwise outer contours (zeros(0, 2) when
    // empty). Line-by-line mode: a column cell of 6 x 2 hexagons (0 x 1 when empty).
    runtime::Value xy_buffer;
};

// The entry function of the request "buffer_polyline", which passes xy and width
// only (union mode, ratio 0.3). width_error_ratio and is_linebyline: absent or
// empty take 0.3 and 0.
// Errors: "buffer_polyline03:system" / "buffer_polyline04:system" for malformed
// inputs (while input checking is enabled), "buffer_polyline05:system" for a
// non-finite coordinate in xy (always).
BufferPolylineResult buffer_polyline(const runtime::Value& xy, const runtime::Value& width,
                                     const runtime::Value& width_error_ratio = {},
                                     const runtime::Value& is_linebyline = {});

// The hexagon of the segment from row 1 to row 2 of xy, 6 x 2, clockwise for a
// positive width.
runtime::Value buffer_line(const runtime::Value& xy, const runtime::Value& width);

}  // namespace halqon::geometry
