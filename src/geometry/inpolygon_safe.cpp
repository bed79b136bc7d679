/*
 * Decides for many points whether each lies inside or on a polygon, by counting how often a ray
 * towards larger x crosses its edges. The constructor turns the loops into edges and files them by
 * horizontal band, so that a query reads one band instead of the whole outline. The Value entry
 * point unpacks its arguments, runs this exact test and then, unless the quick form is asked for,
 * adds points within a tiny distance of the outline.
 */
#include "geometry/inpolygon_safe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/point_segment_rectangle.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/predicates.hpp"

namespace halqon::geometry {

using runtime::Value;

using runtime::orient2d;

PointInPolygon::PointInPolygon(std::span<const double> rx, std::span<const double> ry) {
    for (const detail::Run& r : detail::split_at_nan_rows(rx)) {
        const std::size_t n = r.size();
        for (std::size_t k = 0; k < n; ++k) {
            // The modulo joins the last row to the first. A loop that already repeats its first
            // row gains a zero-length edge, which never toggles the crossing count.
            const std::size_t i = r.begin + k, j = r.begin + (k + 1) % n;
            edges_.push_back({rx[i], ry[i], rx[j], ry[j], std::fmin(ry[i], ry[j]), std::fmax(ry[i], ry[j]),
                              std::fmin(rx[i], rx[j]), std::fmax(rx[i], rx[j])});
            xmin_ = std::fmin(xmin_, rx[i]);
            xmax_ = std::fmax(xmax_, rx[i]);
            ymin_ = std::fmin(ymin_, ry[i]);
            ymax_ = std::fmax(ymax_, ry[i]);
        }
    }
    // The bounds are still inverted infinities here, so contains() returns before it reads the
    // empty band table.
    if (edges_.empty()) return;
    // Edges by horizontal band: a point only meets the edges of its band. The band
    // of a value is monotone in it, so an edge whose y range holds y is in y's band.
    nband_ = std::min<std::size_t>(edges_.size(), 1024);
    height_ = (ymax_ - ymin_) / static_cast<double>(nband_);
    start_.assign(nband_ + 1, 0);
    // Counts go one slot late, so the running sum leaves band b's edges at start_[b] up to
    // start_[b + 1].
    for (const Edge& e : edges_)
        for (std::size_t b = band_of(e.ylo); b <= band_of(e.yhi); ++b) ++start_[b + 1];
    for (std::size_t b = 0; b < nband_; ++b) start_[b + 1] += start_[b];
    in_band_.resize(start_.back());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < edges_.size(); ++k)
        for (std::size_t b = band_of(edges_[k].ylo); b <= band_of(edges_[k].yhi); ++b)
            in_band_[fill[b]++] = static_cast<std::uint32_t>(k);
}

std::size_t PointInPolygon::band_of(double v) const {
    // A polygon of zero height has one usable band; this also avoids dividing by zero.
    if (!(height_ > 0)) return 0;
    const double b = std::floor((v - ymin_) / height_);
    if (!(b >= 0)) return 0;
    // The top edge belongs to the last band: with y from 0 to 4 and 4 bands, y = 4 gives 4 and
    // becomes 3.
    return b >= static_cast<double>(nband_) ? nband_ - 1 : static_cast<std::size_t>(b);
}

bool PointInPolygon::contains(double x, double y) const {
    // Nothing outside the bounding box is inside or on the boundary.
    if (!(x >= xmin_ && x <= xmax_ && y >= ymin_ && y <= ymax_)) return false;
    bool inside = false;
    const std::size_t b = band_of(y);
    for (std::size_t t = start_[b]; t < start_[b + 1]; ++t) {
        const Edge& e = edges_[in_band_[t]];
        if (y < e.ylo || y > e.yhi || x > e.xhi) continue;
        const int o = orient2d(e.ax, e.ay, e.bx, e.by, x, y);
        // The skip above has already bounded y and the right side, so a collinear point needs only
        // the left bound, which matters for horizontal edges.
        if (o == 0 && x >= e.xlo) return true;  // on the boundary
        // Half-open rule on y so that a vertex on the ray counts once.
        if ((e.ay > y) != (e.by > y)) {
            // Toggles only when the edge passes to the right of the point.
            if ((e.ay < e.by && o > 0) || (e.ay > e.by && o < 0)) inside = !inside;
        }
    }
    return inside;
}

void mark_points_in_polygon(std::span<const double> px, std::span<const double> py, std::span<const double> rx,
                            std::span<const double> ry, std::span<std::uint8_t> out) {
    const PointInPolygon poly(rx, ry);
    if (poly.empty()) return;
    // Entries already set are skipped, so calls for several polygons sharing one output accumulate
    // their union.
    for (std::size_t q = 0; q < px.size(); ++q)
        if (!out[q] && poly.contains(px[q], py[q])) out[q] = 1;
}

Value inpolygon_safe(const Value& point_xy, const Value& perimeter_xy, const Value& is_quick) {
    const bool quick = !is_quick.empty() && is_quick.scalar_value() != 0;
    if (point_xy.empty()) return Value::zeros(0, 1);
    const std::size_t n = point_xy.rows();
    if (perimeter_xy.rows() == 0 || perimeter_xy.empty()) return Value::zeros(n, 1);
    const detail::XY pts = detail::xy_from_value(point_xy);
    const detail::XY ring = detail::xy_from_value(perimeter_xy);
    std::vector<std::uint8_t> in(n, 0);
    mark_points_in_polygon(pts.x, pts.y, ring.x, ring.y, in);
    if (!quick) {
        constexpr double kNear = 100 * std::numeric_limits<double>::epsilon();
        for (std::size_t i = 0; i < n; ++i) {
            const ClosestPoint c = closest_point_on_chain(pts.x[i], pts.y[i], ring.x, ring.y);
            if (c.found && c.distance < kNear) in[i] = 1;
        }
    }
    std::vector<double> d(in.begin(), in.end());
    return Value::from_vector<double>(runtime::Dims(n, 1), std::move(d));
}

}  // namespace halqon::geometry
