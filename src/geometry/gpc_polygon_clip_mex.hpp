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
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// One closed ring prepared once as the clip operand of many intersections.
// intersect(subject_poly) gives gpc_polygon_clip_mex("int", subject_poly,
// clip_poly) bit for bit. When the subject is one contour that meets a small
// part of the ring, the clipper is handed that part, closed up by detours that
// stay clear of the subject, instead of the whole ring: the clipper's cost grows
// with every edge of its operands, the result only with the edges near the
// subject. The shortcut is taken only where the clipper provably sees the same
// events around the subject in both runs; otherwise the whole ring goes in.
class PreparedClipRing {
public:
    // clip_poly: a one-element matlab_poly holding the ring.
    explicit PreparedClipRing(const runtime::Value& clip_poly);
    ~PreparedClipRing();
    PreparedClipRing(const PreparedClipRing&) = delete;
    PreparedClipRing& operator=(const PreparedClipRing&) = delete;

    runtime::Value intersect(const runtime::Value& subject_poly) const;
    // The same, always through the whole ring (the reference of the shortcut).
    runtime::Value intersect_whole(const runtime::Value& subject_poly) const;
    // Whether intersect would hand the clipper a part of the ring.
    bool takes_part(const runtime::Value& subject_poly) const;
    // For each point (x[i], y[i]), whether it is certainly a vertex of the
    // result of intersect(subject_poly), decided without clipping: a vertex of
    // the ring that lies, with the two vertices on either side of it, well
    // inside a convex one-contour subject, and near which no other edge of the
    // ring passes. False wherever that is not shown.
    std::vector<std::uint8_t> surely_keeps(const runtime::Value& subject_poly, std::span<const double> x,
                                           std::span<const double> y) const;

    struct Impl;

private:
    runtime::Value clip_poly_;
    std::unique_ptr<const Impl> impl_;  // null: every call takes the whole ring
};

// Coordinates the clipper takes: finite, magnitude at most 2^40.
inline constexpr double kClipperCoordinateLimit = 1099511627776.0;

}  // namespace halqon::geometry
