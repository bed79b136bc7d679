// Douglas-Peucker simplification of contour lists, with an optional clamp of
// every vertex to an image frame.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geometry/xy_list.hpp"
#include "runtime/value.hpp"

namespace halqon::geometry {

// contour_xy: a contour list; image_size_xy: [width height] or empty;
// err_thresh_pixel: the tolerance in the units of the coordinates (empty: 1).
// A closed contour is simplified as two chains cut at row floor(n/2) and dropped
// when both reduce to their ends; when the whole simplified list has at most two
// rows, the input comes back unchanged. The clamp keeps NaN separator rows.
runtime::Value reducem_safe(const runtime::Value& contour_xy, const runtime::Value& image_size_xy = {},
                            const runtime::Value& err_thresh_pixel = {});

namespace detail {

// Working lists of the simplification, kept by a caller that simplifies many
// contours so that each one costs no allocation.
struct ReduceScratch {
    XY scaled, out, first, second, chain;
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    std::vector<std::size_t> kept;
};

// reducem_safe on the vertex list (x, y) with tolerance tol, clamped to
// [0, image_size_xy[0]] x [0, image_size_xy[1]] unless image_size_xy is null;
// the result replaces out.
void reducem_into(std::span<const double> x, std::span<const double> y, const double* image_size_xy, double tol,
                  XY& out, ReduceScratch& scratch);

// reducem_into for a closed contour of at most kSmallRows rows free of NaN and
// of consecutive equal rows, the shape of nearly every traced outline: the
// result (at most as many rows) goes to out_x, out_y and its row count to rows.
// False, with nothing written, for a contour of another shape: reducem_into
// then gives the result.
inline constexpr std::size_t kSmallRows = 32;
bool reducem_small(std::span<const double> x, std::span<const double> y, const double* image_size_xy, double tol,
                   double* out_x, double* out_y, std::size_t& rows);

}  // namespace detail

}  // namespace halqon::geometry

namespace halqon::geometry {

// The rows that the simplification of reducem_safe keeps of one contour (x, y),
// as ascending positions into it, so that a caller gets its own rows back
// exactly. Consecutive equal rows are merged first (the last of a run stays); a
// closed contour is cut at row floor(n/2) of the merged rows, and when both
// halves keep only their ends the result is empty. tolerance: as err_thresh_pixel.
std::vector<std::size_t> reducem_kept_rows(std::span<const double> x, std::span<const double> y, double tolerance);

}  // namespace halqon::geometry
