/*
 * Measures point lists with plain loops that keep no state between calls. Distances and directions
 * go through point_distance and point_angle_to_point, and both area routines end in one signed
 * trapezoid sum. Empty input is settled before a row is read: it gives an empty result, zero, no
 * value or an error.
 */
#include "planning/planar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

DistanceMatrix get_distance_matrix(const PointList& a, const PointList& b) {
    DistanceMatrix m;
    m.rows = a.size();
    m.cols = b.size();
    m.d.resize(m.rows * m.cols);
    for (std::size_t i = 0; i < m.rows; ++i)
        for (std::size_t j = 0; j < m.cols; ++j) m.d[i * m.cols + j] = point_distance(a[i], b[j]);
    return m;
}

std::vector<double> point_get_angle_to_point(const PointList& from, const PointList& to) {
    const std::size_t n = std::max(from.size(), to.size());
    if (from.size() != to.size() && from.size() != 1 && to.size() != 1) {
        runtime::raise(runtime::ids::dims, "Unexpected point lists: expected equal row counts or a single point; "
                                           "observed " + std::to_string(from.size()) + " and " +
                                               std::to_string(to.size()) + " rows");
    }
    // An empty list against a single point passes the size check with n at 1, so without this test
    // the loop would read a missing row.
    std::vector<double> angle(from.empty() || to.empty() ? 0 : n);
    for (std::size_t i = 0; i < angle.size(); ++i)
        angle[i] = point_angle_to_point(from[from.size() == 1 ? 0 : i], to[to.size() == 1 ? 0 : i]);
    return angle;
}

double polyarea_safe(const PointList& xy) {
    if (xy.size() < 3) return 0;
    double sum = 0;
    // Each step adds the signed strip between an edge and the x axis. The closed square (0,0),
    // (0,1), (1,1), (1,0), (0,0) adds 0, 1, 0 and 0; walked the other way it sums to -1, hence the
    // absolute value.
    for (std::size_t i = 0; i + 1 < xy.size(); ++i) sum += (xy[i + 1].x - xy[i].x) * (xy[i].y + xy[i + 1].y) / 2;
    return std::fabs(sum);
}

double polyarea_safe_closing(const PointList& xy_in) {
    if (xy_in.empty()) {
        runtime::raise(runtime::ids::index, "Unexpected index: the outline has no first row to close it with");
    }
    PointList xy = xy_in;
    xy.push_back(xy_in.front());
    return polyarea_safe(xy);
}

std::optional<double> point_get_distance_max(const PointList& xy) {
    if (xy.empty()) return std::nullopt;
    // The largest entry of the pairwise distance matrix, NaN skipped; the matrix is
    // symmetric, so its upper triangle with the diagonal is enough.
    double largest = std::nan("");
    for (std::size_t i = 0; i < xy.size(); ++i)
        for (std::size_t j = i; j < xy.size(); ++j) largest = runtime::max_skip_nan(largest, point_distance(xy[i], xy[j]));
    return largest;
}

double point_get_angle(PointXY a, PointXY b, PointXY c) {
    const double ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    // Rounding can push this quotient just past 1 or -1 for parallel rays, where acos would give
    // NaN, so it is clamped before use.
    double cosine = (ux * vx + uy * vy) / (std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy));
    // NaN (a ray of no length) goes to 1 through the NaN-skipping min.
    cosine = runtime::max_skip_nan(runtime::min_skip_nan(cosine, 1), -1);
    return std::acos(cosine);
}

}  // namespace halqon::planning
