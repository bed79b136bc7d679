/*
 * Builds the outline of the area within roughly a given distance of a polyline. Each segment
 * becomes a hexagon with pointed ends that reach past its end points, so neighbouring bands
 * overlap at the joints. The hexagons are either returned one by one or united, stripped of their
 * holes and thinned out. The distance is measured to each side, so a band is twice the width
 * argument across.
 */
#include "geometry/buffer_polyline.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/polybool_safe.hpp"
#include "geometry/reducem_safe.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

bool numeric_2d(const Value& v) { return v.is_numeric() && v.ndims() == 2; }

void check_scalar(const Value& v, const char* name) {
    if (!numeric_2d(v) || v.rows() != 1 || v.cols() != 1) {
        runtime::raise("buffer_polyline04:system", std::string("Unexpected ") + name +
                                                       ": expected numeric scalar; observed " +
                                                       bridge::variable_disp(v));
    }
}

// With d the direction of travel and n its right-hand normal, the corners run clockwise for
// positive w. (0,0) to (10,0) with w = 1 gives (0,-1), (-1,0), (0,1), (10,1), (11,0), (10,-1). The
// first corner is not repeated at the end.
Value hexagon(double x1, double y1, double x2, double y2, double w) {
    const double delta_x = x2 - x1, delta_y = y2 - y1;
    // A segment of zero length has no direction; this one turns it into a diamond around the
    // point.
    double dx = 1, dy = 0;
    if (delta_x != 0 || delta_y != 0) {
        const double len = std::sqrt(delta_x * delta_x + delta_y * delta_y);
        dx = delta_x / len;
        dy = delta_y / len;
    }
    // The right-hand side of travel.
    const double nx = dy, ny = -dx;
    return Value::matrix_rows(6, 2,
                              {x1 + w * nx, y1 + w * ny,  //
                               x1 - w * dx, y1 - w * dy,  //
                               x1 - w * nx, y1 - w * ny,  //
                               x2 - w * nx, y2 - w * ny,  //
                               x2 + w * dx, y2 + w * dy,  //
                               x2 + w * nx, y2 + w * ny});
}

}  // namespace

// Uses the first two rows only; further rows are ignored.
Value buffer_line(const Value& xy, const Value& width) {
    const detail::XY p = detail::xy_from_value(xy);
    if (p.size() < 2) {
        runtime::raise(runtime::ids::index, "Unexpected xy: expected a segment of two rows; observed " +
                                                bridge::variable_disp(xy));
    }
    return hexagon(p.x[0], p.y[0], p.x[1], p.y[1], width.scalar_value());
}

BufferPolylineResult buffer_polyline(const Value& xy, const Value& width, const Value& width_error_ratio_in,
                                     const Value& is_linebyline_in) {
    runtime::Frame frame("buffer_polyline");
    const Value is_linebyline = is_linebyline_in.empty() ? Value::scalar(0) : is_linebyline_in;
    const Value width_error_ratio = width_error_ratio_in.empty() ? Value::scalar(0.3) : width_error_ratio_in;
    if (bridge::input_checking_enabled()) {
        if (!numeric_2d(xy) || xy.cols() != 2) {
            runtime::raise("buffer_polyline03:system",
                           "Unexpected xy; expected numeric Nx2; observed " + bridge::variable_disp(xy));
        }
        check_scalar(width, "width");
        check_scalar(width_error_ratio, "width_error_ratio");
        check_scalar(is_linebyline, "is_linebyline");
    }
    detail::XY p = detail::xy_from_value(xy);
    // NaN rows do not separate polylines here, and the clipper takes no NaN or Inf.
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Tested even when input checking is off.
        if (!std::isfinite(p.x[i]) || !std::isfinite(p.y[i])) {
            runtime::raise("buffer_polyline05:system",
                           "Unexpected xy: expected finite coordinates; observed " + bridge::variable_disp(xy));
        }
    }
    const double w = width.scalar_value();
    const bool linebyline = is_linebyline.scalar_value() != 0;
    // A single point becomes a zero-length segment and so gets the diamond of hexagon().
    if (p.size() == 1) p.push(p.x[0], p.y[0]);
    // The size is unsigned, so subtracting 1 from an empty polyline would wrap around.
    const std::size_t segments = p.size() > 0 ? p.size() - 1 : 0;

    if (linebyline) {
        // Zero width gives an empty result of the mode's own kind: a 0x1 cell here, a 0x2 matrix
        // for the united outline. width_error_ratio has no effect in this mode.
        if (w == 0) return {Value::cell(0, 1)};
        std::vector<Value> hexagons;
        hexagons.reserve(segments);
        for (std::size_t i = 0; i < segments; ++i) hexagons.push_back(hexagon(p.x[i], p.y[i], p.x[i + 1], p.y[i + 1], w));
        return {Value::cell_col(std::move(hexagons))};
    }

    if (w == 0) return {Value::zeros(0, 2)};
    // All bands in one union: a growing outline united band by band costs the
    // square of the number of segments.
    std::vector<Value> bands;
    bands.reserve(segments);
    for (std::size_t i = 0; i < segments; ++i) bands.push_back(hexagon(p.x[i], p.y[i], p.x[i + 1], p.y[i + 1], w));
    const Value united = polybool_union_all(bands);

    // Keep the outer (clockwise) contours only: what the polyline encloses is buffer too.
    const detail::XY u = detail::xy_from_value(united);
    std::vector<Value> outer;
    // The union holds its contours one after another, separated by NaN rows. A closed ring gives a
    // clockwise outline and a counterclockwise hole; leaving out the hole fills the ring.
    for (const detail::Run& r : detail::split_at_nan_rows(u.x)) {
        const std::span<const double> cx(u.x.data() + r.begin, r.size());
        const std::span<const double> cy(u.y.data() + r.begin, r.size());
        if (ispolycw(cx, cy)) outer.push_back(detail::xy_to_value(cx, cy));
    }
    // Brings the separate contours back into one matrix, merging those that overlap once the holes
    // are gone.
    const Value filled = polybool_union_all(outer);
    // The tolerance grows with the width: width 2 at the default ratio of 0.3 gives 0.6, in the
    // units of xy.
    return {reducem_safe(filled, Value(), Value::scalar(width_error_ratio.scalar_value() * w))};
}

}  // namespace halqon::geometry
