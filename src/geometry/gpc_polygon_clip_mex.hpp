// The gateway between polygon values (matlab_poly) and the polygon clipper.
//
// matlab_poly is a struct array, one element per contour, with the fields x and y
// (real doubles, as many of each) and ishole (logical scalar). The clipper is
// Clipper 6.4.2: both operands are read with the even-odd rule, so the input hole
// flags and orientations do not change the regions; coordinates are scaled by
// 2^20 per unit to its integers; result contours come open (first vertex not
// repeated), with the hole flag of the clipper's polygon tree. Contour order, start
// vertex and orientation of results are the clipper's.
//
// Every failure is raised without identifier, as native code does.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/value.hpp"

namespace halqon::geometry {

// operation: a text beginning with "diff", "int", "xor" or "union".
// Returns result_poly, K x 1 (0 x 1 when empty) with the fields x, y, ishole.
runtime::Value gpc_polygon_clip_mex(const runtime::Value& operation, const runtime::Value& subject_poly,
                                    const runtime::Value& clip_poly);

// The union of many matlab_poly operands in one clipper run: each operand is read
// with the even-odd rule by itself, as gpc_polygon_clip_mex reads its two, and a
// point belongs to the result when it lies in any of them. The result has the
// form of gpc_polygon_clip_mex's; an operand that cannot be converted fails as a
// subject_poly does.
runtime::Value gpc_polygon_union_all(std::span<const runtime::Value> polys);

// The external-function form: nlhs results asked for, prhs the inputs.
runtime::Value gpc_polygon_clip_mex_func(std::size_t nlhs, std::span<const runtime::Value> prhs);

// Coordinates the clipper takes: finite, magnitude at most 2^40.
inline constexpr double kClipperCoordinateLimit = 1099511627776.0;

}  // namespace halqon::geometry
