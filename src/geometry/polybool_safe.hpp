// Boolean operations on contour lists through the polygon clipper.
//
// A contour list is an M x 2 matrix of [x y] rows holding contours separated by
// one [NaN NaN] row. A clipped result has no leading or trailing separator, its
// contours are open (first vertex not repeated), outer contours run clockwise and
// holes counterclockwise; the empty result is zeros(0, 2). Contour order and
// start vertices are the clipper's.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::geometry {

// operator: "&" (intersection), "|" (union) or "-" (in1_xy minus in2_xy).
// Empty operands pass as follows: "&" with one empty gives zeros(0, 2); "|" with
// one empty gives the other unchanged; "-" with in1_xy empty gives zeros(0, 2),
// with in2_xy empty gives in1_xy unchanged. Every contour of an operand that runs
// counterclockwise counts as a hole.
// Errors: "perimeter_get_ap_plan_impl03:system" for another operator,
// "polybool_safe02:system" for an operand with a non-finite coordinate outside
// its separator rows.
runtime::Value polybool_safe(const runtime::Value& op, const runtime::Value& in1_xy, const runtime::Value& in2_xy);

// The union of every operand in one clipper run: what "|" gives when applied
// operand by operand on a growing result, in the form of a clipped result. No
// operand, or only empty ones, gives zeros(0, 2); a single non-empty operand
// comes back unchanged. The operands are named in1_xy (the first) and in2_xy
// (the others) in the errors and warnings of polybool_safe.
runtime::Value polybool_union_all(std::span<const runtime::Value> operands);

// Hands (operation, subject, clip), the first three of args, to the clipper gateway.
runtime::Value gpcmex(std::span<const runtime::Value> args);

}  // namespace halqon::geometry
