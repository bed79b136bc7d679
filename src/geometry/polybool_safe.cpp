/*
 * Runs boolean operations on contour lists by converting each operand to the clipper's struct
 * array, clipping, and converting the result back. Winding carries the meaning at both ends: it
 * decides which input contours are holes, and output contours are reversed where their winding
 * disagrees with the clipper's hole flag. PreparedIntersection keeps a converted second operand
 * for repeated use when that is a single clockwise contour, and otherwise goes through
 * polybool_safe. The intersection, union and difference operations settle empty operands before
 * any conversion.
 */
#include "geometry/polybool_safe.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "geometry/gpc_polygon_clip_mex.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

// The contours of an operand as a matlab_poly struct array; ishole for every
// contour that is not clockwise.
Value to_matlab_poly(const Value& operand, const char* name) {
    const detail::XY xy = detail::xy_from_value(operand);
    // Rows such as [NaN 3] or [Inf 3] are refused here. Afterwards a NaN in x implies one in y,
    // which is why the split below may look at x alone.
    for (std::size_t i = 0; i < xy.size(); ++i) {
        const bool nx = std::isnan(xy.x[i]), ny = std::isnan(xy.y[i]);
        if ((nx && ny) || (std::isfinite(xy.x[i]) && std::isfinite(xy.y[i]))) continue;
        runtime::raise("polybool_safe02:system",
                       std::string("Unexpected ") + name +
                           ": expected finite coordinates and rows of NaN only as separators; observed " +
                           bridge::variable_disp(operand));
    }
    std::vector<detail::Run> runs;
    for (const detail::Run& r : detail::split_at_nan_rows(xy.x))
        if (r.size() > 0) runs.push_back(r);
    // Fields are later set and read by position, so this order fixes 0 as x, 1 as y and 2 as
    // ishole, and from_matlab_poly relies on the same positions.
    Value poly = Value::struct_array(runtime::Dims(runs.size(), 1), {"x", "y", "ishole"});
    bool any_outer = false;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const detail::Run& r = runs[k];
        std::vector<double> cx(xy.x.begin() + r.begin, xy.x.begin() + r.end);
        std::vector<double> cy(xy.y.begin() + r.begin, xy.y.begin() + r.end);
        const bool cw = ispolycw(std::span<const double>(cx), std::span<const double>(cy));
        any_outer = any_outer || cw;
        // The length and the orientation are both taken before cx and cy are moved into the
        // struct.
        const std::size_t n = cx.size();
        poly.set_field_at(0, Value::from_vector<double>(runtime::Dims(n, 1), std::move(cx)), k);
        poly.set_field_at(1, Value::from_vector<double>(runtime::Dims(n, 1), std::move(cy)), k);
        poly.set_field_at(2, Value::logical(!cw), k);
    }
    // This only warns, and the clipping still goes ahead. An operand holding nothing but separator
    // rows has no runs and gives no warning.
    if (!runs.empty() && !any_outer) {
        runtime::warning("polybool_safe03:system",
                         std::string(name) + " has no outer contour: every contour of it runs counterclockwise");
    }
    return poly;
}

// A clipped result as a contour list: holes counterclockwise, outer contours
// clockwise, one separator row between two contours.
Value from_matlab_poly(const Value& result) {
    detail::XY out;
    for (std::size_t k = 0; k < result.numel(); ++k) {
        const auto x = result.field_at(0, k).view<double>();
        const auto y = result.field_at(1, k).view<double>();
        const bool hole = result.field_at(2, k).number_at(0) != 0;
        const bool cw = ispolycw(x.span(), y.span());
        if (k > 0) out.push_nan_row();
        // Taken after the separator is pushed, so that the reversal below touches only the rows of
        // this contour.
        const std::size_t base = out.size();
        out.x.insert(out.x.end(), x.begin(), x.end());
        out.y.insert(out.y.end(), y.begin(), y.end());
        // The winding is wrong exactly when the two flags agree: a clockwise hole (true, true) or
        // a counterclockwise outer contour (false, false).
        if (hole == cw) {
            std::reverse(out.x.begin() + base, out.x.end());
            std::reverse(out.y.begin() + base, out.y.end());
        }
    }
    return detail::xy_to_value(out);
}

}  // namespace

Value gpcmex(std::span<const Value> args) {
    if (args.size() < 3) {
        runtime::raise(runtime::ids::index, "Unexpected gpcmex call: expected operation, subject and clip");
    }
    return gpc_polygon_clip_mex(args[0], args[1], args[2]);
}

Value polybool_safe(const Value& op, const Value& in1_xy, const Value& in2_xy) {
    runtime::Frame frame("polybool_safe");
    char16_t code = 0;
    // Anything but a single character leaves code at 0 and so reaches the default case, which
    // raises the operator error.
    if (op.is_char() && op.numel() == 1) code = op.view<char16_t>()[0];
    const char* operation = nullptr;
    switch (code) {
        case u'&':
            // An early return in this switch skips conversion, so the other operand is not checked
            // for stray non-finite values. Where it is handed back, its winding and separators
            // stay as given.
            if (in1_xy.empty() || in2_xy.empty()) return Value::zeros(0, 2);
            operation = "int";
            break;
        case u'|':
            if (in1_xy.empty()) return in2_xy;
            if (in2_xy.empty()) return in1_xy;
            operation = "union";
            break;
        case u'-':
            if (in1_xy.empty()) return Value::zeros(0, 2);
            if (in2_xy.empty()) return in1_xy;
            operation = "diff";
            break;
        default:
            runtime::raise("perimeter_get_ap_plan_impl03:system",
                           "Unexpected operator: expected &, | or -; observed " + bridge::variable_disp(op));
    }

    // Braced initializers are evaluated left to right, so when both operands are bad, the error
    // names in1_xy.
    const Value args[] = {Value::text(operation), to_matlab_poly(in1_xy, "in1_xy"), to_matlab_poly(in2_xy, "in2_xy")};
    return from_matlab_poly(gpcmex(args));
}

// Each early return leaves ring_ null, which the other methods read as having no shortcut.
PreparedIntersection::PreparedIntersection(Value in2_xy) : in2_(std::move(in2_xy)) {
    if (in2_.empty()) return;
    // Only an operand that converts without error or warning is prepared: the
    // others go through polybool_safe every time, which reports them.
    const detail::XY xy = detail::xy_from_value(in2_);
    // Separator rows are non-finite too, so a single one is enough to rule the shortcut out, even
    // at the start or end of the list.
    for (std::size_t i = 0; i < xy.size(); ++i)
        if (!std::isfinite(xy.x[i]) || !std::isfinite(xy.y[i])) return;
    const auto runs = detail::split_at_nan_rows(xy.x);
    if (runs.size() != 1 || runs[0].size() == 0) return;
    const std::span<const double> cx(xy.x.data() + runs[0].begin, runs[0].size());
    const std::span<const double> cy(xy.y.data() + runs[0].begin, runs[0].size());
    // A lone counterclockwise contour would draw the missing outer contour warning, which has to
    // appear on each intersection and not just once here.
    if (!ispolycw(cx, cy)) return;
    ring_ = std::make_shared<const PreparedClipRing>(to_matlab_poly(in2_, "in2_xy"));
}

PreparedIntersection::~PreparedIntersection() = default;

Value PreparedIntersection::intersect_whole(const Value& in1_xy) const {
    static const Value intersection = Value::text("&");
    return polybool_safe(intersection, in1_xy, in2_);
}

bool PreparedIntersection::takes_part(const Value& in1_xy) const {
    if (!ring_ || in1_xy.empty()) return false;
    // in1_xy goes through the full conversion, so this query can raise or warn just as intersect
    // does.
    return ring_->takes_part(to_matlab_poly(in1_xy, "in1_xy"));
}

std::vector<std::uint8_t> PreparedIntersection::surely_keeps(const Value& in1_xy, std::span<const double> x,
                                                             std::span<const double> y) const {
    // Results have one entry per complete point, hence the shorter of the two lengths, and 0
    // stands for unknown.
    if (!ring_ || in1_xy.empty()) return std::vector<std::uint8_t>(std::min(x.size(), y.size()), 0);
    // Only an operand that converts without error or warning.
    const detail::XY xy = detail::xy_from_value(in1_xy);
    for (std::size_t i = 0; i < xy.size(); ++i)
        if (!std::isfinite(xy.x[i]) || !std::isfinite(xy.y[i])) return std::vector<std::uint8_t>(std::min(x.size(), y.size()), 0);
    if (!ispolycw(std::span<const double>(xy.x), std::span<const double>(xy.y)))
        return std::vector<std::uint8_t>(std::min(x.size(), y.size()), 0);
    return ring_->surely_keeps(to_matlab_poly(in1_xy, "in1_xy"), x, y);
}

Value PreparedIntersection::intersect(const Value& in1_xy) const {
    if (!ring_) return intersect_whole(in1_xy);
    runtime::Frame frame("polybool_safe");
    // Testing in1_xy is enough, because a ring is built only from a non-empty in2_xy.
    if (in1_xy.empty()) return Value::zeros(0, 2);
    return from_matlab_poly(ring_->intersect(to_matlab_poly(in1_xy, "in1_xy")));
}

Value polybool_union_all(std::span<const Value> operands) {
    runtime::Frame frame("polybool_safe");
    // Pointers into operands avoid copying the matrices, and they are used only within this call.
    std::vector<const Value*> given;
    for (const Value& v : operands)
        if (!v.empty()) given.push_back(&v);
    if (given.empty()) return Value::zeros(0, 2);
    if (given.size() == 1) return *given[0];
    std::vector<Value> polys;
    polys.reserve(given.size());
    // k counts the non-empty operands only: for an empty list followed by A and B, A is reported
    // as in1_xy and B as in2_xy.
    for (std::size_t k = 0; k < given.size(); ++k) polys.push_back(to_matlab_poly(*given[k], k == 0 ? "in1_xy" : "in2_xy"));
    return from_matlab_poly(gpc_polygon_union_all(polys));
}

}  // namespace halqon::geometry
