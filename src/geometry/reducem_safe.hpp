// Douglas-Peucker simplification of contour lists, with an optional clamp of
// every vertex to an image frame.
#pragma once

#include "runtime/value.hpp"

namespace halqon::geometry {

// contour_xy: a contour list; image_size_xy: [width height] or empty;
// err_thresh_pixel: the tolerance in the units of the coordinates (empty: 1).
// A closed contour is simplified as two chains cut at row floor(n/2) and dropped
// when both reduce to their ends; when the whole simplified list has at most two
// rows, the input comes back unchanged. The clamp keeps NaN separator rows.
runtime::Value reducem_safe(const runtime::Value& contour_xy, const runtime::Value& image_size_xy = {},
                            const runtime::Value& err_thresh_pixel = {});

}  // namespace halqon::geometry
