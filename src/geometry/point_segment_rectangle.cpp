/*
 * Unpacks runtime matrices into plain columns of doubles, works out distances, closest points,
 * rectangle overlaps and angles on them, and packs the answers back into matrices. The line and
 * polygon queries rest on one segment kernel: the line query calls it once, while the chain search
 * runs it over consecutive rows and keeps the best. Shapes are tested before the arithmetic
 * starts, so the loops index without further checks. No state is kept between calls.
 */
#include "geometry/point_segment_rectangle.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

// Column k (0-based) of a matrix as doubles; raises the index error when missing.
std::vector<double> column(const Value& m, std::size_t k, const char* name) {
    // The column count is numel() / n, and testing numel() first keeps a matrix without rows from
    // dividing by zero. An empty matrix passes and gives an empty vector, so callers that need a
    // row must test the size themselves.
    const std::size_t n = m.rows();
    if (m.numel() > 0 && m.numel() / n <= k) {
        runtime::raise(runtime::ids::index, std::string("Unexpected index: ") + name + " has no column " +
                                                std::to_string(k + 1) + "; observed " + bridge::variable_disp(m));
    }
    std::vector<double> c(m.numel() ? n : 0);
    // Elements lie column by column: in a 3 x 2 matrix, row 1 of column 1 is element 1 + 1 * 3 =
    // 4.
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = m.number_at(i + k * n);
    return c;
}

Value matrix_from(std::size_t r, std::size_t c, std::vector<double> d) {
    return Value::from_vector<double>(runtime::Dims(r, c), std::move(d));
}

}  // namespace

ClosestPoint closest_point_on_segment(double px, double py, double ax, double ay, double bx, double by) {
    // rho is the position of the projection along the segment, 0 at a and 1 at b. For p = (3, 4),
    // a = (0, 0), b = (10, 0) it is 30 / 100 = 0.3, which gives the point (3, 0) at distance 4.
    // Projections beyond an end are clamped to that end below.
    double rho = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    // NaN (a zero-length segment) goes to 1 through the NaN-skipping min.
    rho = runtime::max_skip_nan(runtime::min_skip_nan(rho, 1), 0);
    ClosestPoint c;
    c.found = true;
    c.x = (1 - rho) * ax + rho * bx;
    c.y = (1 - rho) * ay + rho * by;
    c.distance = std::sqrt((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y));
    return c;
}

ClosestPoint closest_point_on_chain(double px, double py, std::span<const double> cx, std::span<const double> cy) {
    ClosestPoint best;
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty chain. With fewer
    // than two rows the loop does not run and found stays false.
    for (std::size_t i = 0; i + 1 < cx.size(); ++i) {
        // A segment with a NaN row at either end gets a NaN distance, since even 0 * NaN is NaN.
        // The gap between two contours therefore cannot win over a real edge.
        const ClosestPoint c = closest_point_on_segment(px, py, cx[i], cy[i], cx[i + 1], cy[i + 1]);
        // The first minimum wins; NaN distances never beat a number.
        if (!best.found || (std::isnan(best.distance) && !std::isnan(c.distance)) || c.distance < best.distance) {
            best = c;
        }
    }
    return best;
}

Value point_get_distance_to_point(const Value& xy1, const Value& xy2) {
    const std::vector<double> x1 = column(xy1, 0, "xy1"), y1 = column(xy1, 1, "xy1");
    const std::vector<double> x2 = column(xy2, 0, "xy2"), y2 = column(xy2, 1, "xy2");
    const std::size_t n1 = x1.size(), n2 = x2.size();
    if (n1 != n2 && n1 != 1 && n2 != 1) {
        runtime::raise(runtime::ids::dims, "Unexpected point lists: row counts " + std::to_string(n1) + " and " +
                                               std::to_string(n2) + " do not agree");
    }
    // A one-row operand takes the other's row count, even when that is zero: one point against an
    // empty list gives a 0 x 1 result.
    const std::size_t n = (n1 == 1) ? n2 : n1;
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = n1 == 1 ? 0 : i, b = n2 == 1 ? 0 : i;
        const double dx = x1[a] - x2[b], dy = y1[a] - y2[b];
        d[i] = std::sqrt(dx * dx + dy * dy);
    }
    return matrix_from(n, 1, std::move(d));
}

PointGetDistanceToLineResult point_get_distance_to_line(const Value& point_xy, const Value& line_xy) {
    const std::vector<double> px = column(point_xy, 0, "point_xy"), py = column(point_xy, 1, "point_xy");
    const std::vector<double> lx = column(line_xy, 0, "line_xy"), ly = column(line_xy, 1, "line_xy");
    // An empty point matrix is caught here too, because column() lets it through with size 0.
    if (px.size() != 1) {
        runtime::raise(runtime::ids::dims, "Unexpected point_xy: expected one point; observed " +
                                               bridge::variable_disp(point_xy));
    }
    // Rows after the second are accepted and ignored.
    if (lx.size() < 2) {
        runtime::raise(runtime::ids::index, "Unexpected line_xy: expected two rows; observed " +
                                                bridge::variable_disp(line_xy));
    }
    const ClosestPoint c = closest_point_on_segment(px[0], py[0], lx[0], ly[0], lx[1], ly[1]);
    return {Value::scalar(c.distance), Value::row({c.x, c.y})};
}

PointGetClosestPointOnPolygonResult point_get_closest_point_on_polygon(const Value& xy_ft,
                                                                       const Value& perimeter_xy_ft) {
    const std::vector<double> px = column(xy_ft, 0, "xy_ft"), py = column(xy_ft, 1, "xy_ft");
    if (px.size() != 1) {
        runtime::raise(runtime::ids::dims, "Unexpected xy_ft: expected one point; observed " +
                                               bridge::variable_disp(xy_ft));
    }
    const detail::XY chain = detail::xy_from_value(perimeter_xy_ft);
    const ClosestPoint c = closest_point_on_chain(px[0], py[0], chain.x, chain.y);
    if (!c.found) return {Value::zeros(0, 2), Value()};
    return {Value::row({c.x, c.y}), Value::scalar(c.distance)};
}

Value lcs_rectangle_get_intersect_one(const Value& xyxy1, const Value& xyxy2) {
    // Elements are read by linear index, so a row and a column of four both work.
    if (xyxy1.numel() < 4 || xyxy2.numel() < 4) {
        runtime::raise(runtime::ids::index, "Unexpected rectangle: expected [xmin ymin xmax ymax]; observed " +
                                                bridge::variable_disp(xyxy1.numel() < 4 ? xyxy1 : xyxy2));
    }
    auto r1 = [&](std::size_t k) { return xyxy1.number_at(k); };
    auto r2 = [&](std::size_t k) { return xyxy2.number_at(k); };
    // The overlap runs from the larger lower bound to the smaller upper bound: [0 0 4 4] and [2 1
    // 6 3] give [2 1 4 3].
    const double x0 = runtime::max_skip_nan(r1(0), r2(0)), x1 = runtime::min_skip_nan(r1(2), r2(2));
    // The negated comparison rejects NaN bounds as well as rectangles that only touch, where x0
    // equals x1.
    if (!(x0 < x1)) return Value();
    const double y0 = runtime::max_skip_nan(r1(1), r2(1)), y1 = runtime::min_skip_nan(r1(3), r2(3));
    if (!(y0 < y1)) return Value();
    return Value::row({x0, y0, x1, y1});
}

GetAngleDistancesResult get_angle_distances(const Value& ap_xyz_ft, const Value& client_xyz_ft) {
    std::vector<double> a[3], c[3];
    for (std::size_t k = 0; k < 3; ++k) {
        a[k] = column(ap_xyz_ft, k, "ap_xyz_ft");
        c[k] = column(client_xyz_ft, k, "client_xyz_ft");
    }
    const std::size_t na = a[0].size(), nc = c[0].size();
    std::vector<double> az(nc * na), el(nc * na), dist(nc * na);
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t i = 0; i < nc; ++i) {
            const double dx = c[0][i] - a[0][j], dy = c[1][i] - a[1][j], dz = c[2][i] - a[2][j];
            const double d2 = dx * dx + dy * dy;
            // Clients are rows and APs are columns: with nc = 3, client 1 and AP 2 land at 1 + 2 *
            // 3 = 7.
            const std::size_t e = i + j * nc;
            az[e] = std::atan2(dy, dx);
            // atan2 copes with a client straight above or below its AP, where the horizontal
            // distance is 0. For coinciding positions both angles have magnitude 0 and so does the
            // distance.
            el[e] = std::atan2(dz, std::sqrt(d2));
            dist[e] = std::sqrt(d2 + dz * dz);
        }
    }
    return {matrix_from(nc, na, std::move(az)), matrix_from(nc, na, std::move(el)), matrix_from(nc, na, std::move(dist))};
}

}  // namespace halqon::geometry
