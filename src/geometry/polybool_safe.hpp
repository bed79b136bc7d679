// Boolean operations on contour lists through the polygon clipper.
//
// A contour list is an M x 2 matrix of [x y] rows holding contours separated by
// one [NaN NaN] row. A clipped result has no leading or trailing separator, its
// contours are open (first vertex not repeated), outer contours run clockwise and
// holes counterclockwise; the empty result is zeros(0, 2). Contour order and
// start vertices are the clipper's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

class PreparedClipRing;

// A second operand of "&" prepared once for many intersections with it:
// intersect(in1_xy) is polybool_safe("&", in1_xy, in2_xy), bit for bit, with
// the same errors and warnings; it costs what the part of in2_xy near in1_xy
// costs when in2_xy is one simple ring (see PreparedClipRing).
class PreparedIntersection {
public:
    explicit PreparedIntersection(runtime::Value in2_xy);
    ~PreparedIntersection();
    runtime::Value intersect(const runtime::Value& in1_xy) const;
    // The same, always with all of in2_xy.
    runtime::Value intersect_whole(const runtime::Value& in1_xy) const;
    // Whether intersect takes the shortcut for in1_xy.
    bool takes_part(const runtime::Value& in1_xy) const;
    // For each point (x[i], y[i]), whether intersect(in1_xy) certainly holds it
    // as a vertex, found without clipping (PreparedClipRing::surely_keeps);
    // false where unknown, and everywhere unless in1_xy is one clockwise
    // contour of finite coordinates.
    std::vector<std::uint8_t> surely_keeps(const runtime::Value& in1_xy, std::span<const double> x,
                                           std::span<const double> y) const;
    const runtime::Value& in2_xy() const noexcept { return in2_; }

private:
    runtime::Value in2_;
    std::shared_ptr<const PreparedClipRing> ring_;  // null: no shortcut for in2_xy
};

// Hands (operation, subject, clip), the first three of args, to the clipper gateway.
runtime::Value gpcmex(std::span<const runtime::Value> args);

}  // namespace halqon::geometry
