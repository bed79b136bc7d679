#include "planning/planar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/error.hpp"
#include "runtime/predicates.hpp"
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
    std::vector<double> angle(from.empty() || to.empty() ? 0 : n);
    for (std::size_t i = 0; i < angle.size(); ++i)
        angle[i] = point_angle_to_point(from[from.size() == 1 ? 0 : i], to[to.size() == 1 ? 0 : i]);
    return angle;
}

double polyarea_safe(const PointList& xy) {
    if (xy.size() < 3) return 0;
    double sum = 0;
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

namespace {

// Convex hull by the monotone chain, counterclockwise, without collinear points.
PointList convex_hull(PointList p) {
    std::sort(p.begin(), p.end(), [](PointXY a, PointXY b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3) return p;
    PointList h(2 * p.size());
    std::size_t k = 0;
    const auto turn = [](PointXY a, PointXY b, PointXY c) { return runtime::orient2d(a.x, a.y, b.x, b.y, c.x, c.y); };
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

double cross(PointXY o, PointXY a, PointXY b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

std::optional<double> point_get_distance_max(const PointList& xy) {
    if (xy.empty()) return std::nullopt;
    PointList finite;
    for (PointXY p : xy) {
        if (std::isnan(p.x) || std::isnan(p.y)) return std::nan("");
        finite.push_back(p);
    }
    // The farthest pair is a pair of hull corners: rotating calipers visit every
    // antipodal pair, each measured as the distance matrix would measure it.
    const PointList h = convex_hull(std::move(finite));
    double best = 0;
    if (h.size() <= 3) {
        for (std::size_t i = 0; i < h.size(); ++i)
            for (std::size_t j = i + 1; j < h.size(); ++j) best = std::max(best, point_distance(h[i], h[j]));
        return best;
    }
    const std::size_t n = h.size();
    for (std::size_t i = 0, j = 1; i < n; ++i) {
        const PointXY a = h[i], b = h[(i + 1) % n];
        while (cross(a, b, h[(j + 1) % n]) > cross(a, b, h[j])) j = (j + 1) % n;
        best = std::max({best, point_distance(a, h[j]), point_distance(b, h[j])});
    }
    return best;
}

double point_get_angle(PointXY a, PointXY b, PointXY c) {
    const double ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    double cosine = (ux * vx + uy * vy) / (std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy));
    // NaN (a ray of no length) goes to 1 through the NaN-skipping min.
    cosine = runtime::max_skip_nan(runtime::min_skip_nan(cosine, 1), -1);
    return std::acos(cosine);
}

}  // namespace halqon::planning
