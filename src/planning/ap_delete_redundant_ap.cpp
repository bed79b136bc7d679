/*
 * Thins the interior APs in repeated passes: each pass flags the candidates near the outline whose
 * area their neighbours can take over, then removes a well-spaced subset of them. Flagging
 * compares a candidate's own Voronoi region with the regions its neighbours get once it is left
 * out. Removing an AP changes the neighbourhoods around it, so the flags are worked out anew
 * before the next removal. One memo runs through the passes, sparing the clipping for
 * neighbourhoods that did not change.
 */
#include "planning/ap_delete_redundant_ap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "bridge/value_display.hpp"
#include "geometry/inpolygon_safe.hpp"
#include "geometry/point_segment_rectangle.hpp"
#include "planning/voronoi_cells.hpp"
#include "planning/voronoi_distance.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

namespace {

// Inside or on a contour list (even-odd over its contours), a point closer than
// 100 epsilon to its edges counting as on it; a NaN point is never inside.
class InsideOrNear {
public:
    explicit InsideOrNear(const PointList& polygon) {
        x_.reserve(polygon.size());
        y_.reserve(polygon.size());
        for (PointXY p : polygon) {
            x_.push_back(p.x);
            y_.push_back(p.y);
            // Separators are stored with the vertices to keep the contours apart, but must not
            // enter the bounding box.
            if (is_separator(p)) continue;
            xmin_ = std::fmin(xmin_, p.x);
            xmax_ = std::fmax(xmax_, p.x);
            ymin_ = std::fmin(ymin_, p.y);
            ymax_ = std::fmax(ymax_, p.y);
        }
        // Beyond this distance from the box no edge comes within 100 epsilon,
        // whatever the rounding of the distance.
        const double extent = std::fmax(std::fmax(std::fabs(xmin_), std::fabs(xmax_)),
                                        std::fmax(std::fabs(ymin_), std::fabs(ymax_)));
        pad_ = 1e-9 * (1 + extent);
        // Built last, since it needs the complete vertex lists.
        exact_.emplace(x_, y_);
    }
    bool contains(PointXY p) const {
        if (x_.empty()) return false;
        if (exact_->contains(p.x, p.y)) return true;
        // A cheap rejection that spares the walk along all edges for points clearly outside. Being
        // negated, it also turns away a NaN point.
        if (!(p.x >= xmin_ - pad_ && p.x <= xmax_ + pad_ && p.y >= ymin_ - pad_ && p.y <= ymax_ + pad_)) return false;
        constexpr double kNear = 100 * std::numeric_limits<double>::epsilon();
        const geometry::ClosestPoint c = geometry::closest_point_on_chain(p.x, p.y, x_, y_);
        return c.found && c.distance < kNear;
    }

private:
    std::vector<double> x_, y_;
    // The box starts inverted, so the first vertex sets all four bounds. The initialisers read
    // xmin_ and must stay declared after it.
    double xmin_ = std::numeric_limits<double>::infinity(), xmax_ = -xmin_, ymin_ = xmin_, ymax_ = -xmin_;
    double pad_ = 0;
    std::optional<geometry::PointInPolygon> exact_;
};

}  // namespace

std::vector<std::uint8_t> point_is_near_perimeter(const PointList& points, const Outline& outline, double thresh_ft) {
    std::vector<std::uint8_t> near(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const geometry::ClosestPoint c = geometry::closest_point_on_chain(points[i].x, points[i].y, outline.x(), outline.y());
        // With no edge found the point counts as not near, whatever the threshold.
        near[i] = c.found && c.distance <= thresh_ft;
    }
    return near;
}

namespace {

std::vector<std::uint8_t> is_redundant_with(const PointList& interior, const PointList& lm, const Outline& outline,
                                            double r, RedundancyMemo* memo) {
    runtime::Frame frame("ap_is_redundant");
    std::vector<std::uint8_t> flags(interior.size(), 0);
    const std::vector<std::uint8_t> candidate = point_is_near_perimeter(interior, outline, 2 * r);
    if (std::find(candidate.begin(), candidate.end(), 1) == candidate.end()) return flags;

    // The interior APs come first, so index c means the same AP in interior and ap_xy; indices
    // from interior.size() on are the perimeter APs, which serve as neighbours but get no flag.
    PointList ap_xy = interior;
    ap_xy.insert(ap_xy.end(), lm.begin(), lm.end());
    const auto neighbor_list = ap_compute_neighbor_list(interior.size(), ap_xy, r);
    PointList with_c, without_c, far;
    std::string key;
    for (std::size_t c = 0; c < interior.size(); ++c) {
        // Without a neighbour nobody could take over the area, so the flag stays 0.
        if (!candidate[c] || neighbor_list[c].empty()) continue;
        const std::vector<std::size_t>& nb = neighbor_list[c];
        without_c.clear();
        for (std::size_t k : nb) without_c.push_back(ap_xy[k]);
        // The candidate goes in front of its neighbours, in the order of nb. without_c keeps that
        // same order, so region k below belongs to the AP nb[k].
        with_c.assign(1, ap_xy[c]);
        with_c.insert(with_c.end(), without_c.begin(), without_c.end());
        if (memo) {
            // The key is the raw bytes of the positions, candidate first. The match is therefore
            // exact: the same neighbours in another order miss the memo and are simply worked out
            // again.
            key.assign(reinterpret_cast<const char*>(with_c.data()), with_c.size() * sizeof(PointXY));
            if (const auto hit = memo->decided.find(key); hit != memo->decided.end()) {
                flags[c] = hit->second;
                continue;
            }
        }
        bool quiet = true;
        const PointList own_region = voronoi_distance(with_c, outline, quiet).intersect_xy_ft;
        const InsideOrNear own(own_region);
        // A neighbour's region is clipped only when the test reaches it: the
        // first one that keeps c ends the test, and the regions at the ends of
        // a long outline hold most of it.
        VoronoiRegions regions(without_c, outline, memo ? &memo->regions : nullptr);
        bool redundant = true;
        for (std::size_t k = 0; k < nb.size() && redundant; ++k) {
            // A vertex of c's region farther than r from this neighbour that the
            // neighbour's region surely holds ends the test without clipping.
            far.clear();
            // Such a vertex would be left to a neighbour that cannot reach it, which already
            // settles that c must stay. Separators are skipped, as they are not positions.
            for (PointXY u : own_region)
                if (!is_separator(u) && point_distance(ap_xy[nb[k]], u) > r) far.push_back(u);
            const std::vector<std::uint8_t> held = regions.surely_holds(k, far);
            for (std::size_t i = 0; i < far.size() && redundant; ++i)
                if (held[i] && own.contains(far[i])) redundant = false;
            if (!redundant) break;
            // The farthest vertex this neighbour takes over from c, NaN for none.
            double distance_max = std::numeric_limits<double>::quiet_NaN();
            // Only vertices of the neighbour's new region that lie in c's old one count as taken
            // over. With r = 50, one at 62 ft keeps c, while one at 45 ft does not. If there is
            // none, distance_max stays NaN, the comparison with r is false and this neighbour
            // raises no objection.
            for (PointXY v : regions.region(k))
                if (own.contains(v)) distance_max = runtime::max_skip_nan(distance_max, point_distance(ap_xy[nb[k]], v));
            if (distance_max > r) redundant = false;
        }
        flags[c] = redundant;
        // The key still holds this candidate's positions, as nothing since the lookup has changed
        // it.
        if (memo && quiet && regions.quiet()) memo->decided.emplace(key, flags[c]);
    }
    return flags;
}

}  // namespace

std::vector<std::uint8_t> ap_is_redundant(const PointList& interior, const PointList& lm, const Outline& outline,
                                          double r) {
    return is_redundant_with(interior, lm, outline, r, nullptr);
}

std::vector<std::uint8_t> ap_is_redundant(const PointList& interior, const PointList& lm, const Outline& outline,
                                          double r, RedundancyMemo& memo) {
    return is_redundant_with(interior, lm, outline, r, &memo);
}

RedundantApRemoval ap_delete_redundant_ap(const PointList& interior, const std::vector<std::uint8_t>& is_redundant,
                                          double r) {
    if (is_redundant.size() != interior.size()) {
        runtime::raise(runtime::ids::dims, "Unexpected is_redundant: expected one flag per AP; observed " +
                                               std::to_string(is_redundant.size()) + " for " +
                                               std::to_string(interior.size()));
    }
    const double spacing = 2 * r;
    std::vector<std::size_t> removed;
    std::vector<std::uint8_t> gone(interior.size(), 0);
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < interior.size(); ++i) {
        if (!is_redundant[i]) continue;
        ++flagged;
        // Each flag was decided with the other APs in place, so two close ones must not go in the
        // same pass. With r = 40 the spacing is 80: of flagged APs at x = 0, 70 and 90 on a line,
        // 0 goes, 70 stays for being too near to it, and 90 goes. Two of three were removed, so
        // all_deleted is false and another pass follows.
        const bool apart = std::all_of(removed.begin(), removed.end(),
                                       [&](std::size_t j) { return point_distance(interior[i], interior[j]) > spacing; });
        if (apart) {
            removed.push_back(i);
            gone[i] = 1;
        }
    }
    RedundantApRemoval out;
    // Also true when nothing was flagged, which is how the passes come to an end.
    out.all_deleted = removed.size() == flagged;
    out.ap_interior_xy_ft.reserve(interior.size() - removed.size());
    for (std::size_t i = 0; i < interior.size(); ++i)
        if (!gone[i]) out.ap_interior_xy_ft.push_back(interior[i]);
    return out;
}

PointList ap_delete_redundant_ap_all(const PointList& interior_in, const PointList& lm, const Outline& outline,
                                     double r) {
    runtime::Frame frame("ap_delete_redundant_ap_all");
    PointList interior = interior_in;
    bool all_deleted = false;
    RedundancyMemo memo;
    // The loop ends because the first flagged AP has no removed one to be near and so goes: a pass
    // either shrinks the interior or finds no flags. The memo can be shared by the passes since
    // outline and r stay fixed.
    while (!all_deleted) {
        const std::vector<std::uint8_t> flags = ap_is_redundant(interior, lm, outline, r, memo);
        const auto count = std::count(flags.begin(), flags.end(), 1);
        bridge::disp_debug(3, "Number of redundant APs deleted = " + std::to_string(count));
        RedundantApRemoval pass = ap_delete_redundant_ap(interior, flags, r);
        all_deleted = pass.all_deleted;
        interior = std::move(pass.ap_interior_xy_ft);
    }
    return interior;
}

}  // namespace halqon::planning
