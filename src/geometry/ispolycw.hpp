// Orientation of contours: the clockwise test and the making of clockwise lists.
//
// With x to the right and y up, a contour is clockwise when the turn at its
// extreme vertex (smallest x, then smallest y) is clockwise; where that turn is
// straight or the extreme vertex is not unique, when its signed area is zero or
// negative. A closing vertex equal to the first and repeated consecutive vertices
// are ignored; a contour of at most two distinct vertices counts as clockwise.
#pragma once

#include <span>

#include "geometry/xy_list.hpp"
#include "runtime/value.hpp"

namespace halqon::geometry {

// x and y of one contour, without NaN separator rows.
bool ispolycw(std::span<const double> x, std::span<const double> y);
namespace detail {
// The same, with working lists kept by a caller that tests many contours.
bool ispolycw(std::span<const double> x, std::span<const double> y, XY& scratch);
}  // namespace detail
// The same for two vectors of any numeric class.
bool ispolycw(const runtime::Value& x, const runtime::Value& y);

// Signed area by the shoelace sum with x taken relative to its mean; positive
// when the contour runs counterclockwise.
double signed_area(std::span<const double> x, std::span<const double> y);

// in_xy with every contour (run of rows between NaN rows) clockwise: a
// counterclockwise contour has its rows reversed. Only columns 1 and 2 come back;
// an empty input gives zeros(0, 2). A row with NaN in one column only fails with
// "poly2cw_safe02:system".
runtime::Value poly2cw_safe(const runtime::Value& in_xy);

}  // namespace halqon::geometry
