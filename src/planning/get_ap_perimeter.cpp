/*
 * Places APs along the floor outline in two steps: perimeter_walk picks the ring, spacing and
 * expected count, and place_perimeter_walk lays the APs. Both steps take the number of APs per
 * edge from between_count, so the size check made before placing matches what is placed. Mode 1
 * returns the walk as it is, while mode 2 puts the hull corners first and adds only the walked APs
 * that keep their distance from them.
 */
#include "planning/get_ap_perimeter.hpp"

#include <cmath>
#include <vector>

#include "geometry/inpolygon_safe.hpp"
#include "geometry/point_segment_rectangle.hpp"
#include "geometry/reducem_safe.hpp"
#include "planning/layout_limits.hpp"
#include "runtime/error.hpp"
#include "runtime/qhull.hpp"

namespace halqon::planning {

namespace {

void columns(const PointList& p, std::vector<double>& x, std::vector<double>& y) {
    x.resize(p.size());
    y.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        x[i] = p[i].x;
        y[i] = p[i].y;
    }
}

// APs strictly between the ends of an edge of length L.
double between_count(double L, double s, bool enforce_spacing) {
    // An edge of 100 with s = 30 gets ceil(3.33) - 1 = 3 APs at steps of 25, or with enforced
    // spacing floor(3.33) - 1 = 2 APs at steps of 33.3. Edges shorter than s would give -1 or 0
    // and so get none.
    const double n = (enforce_spacing ? std::floor(L / s) : std::ceil(L / s)) - 1;
    return n > 0 ? n : 0;
}

// The extra 1 per edge is its end vertex. The ring is closed, so the starting vertex is counted as
// the end of the last edge.
double walk_count(const PointList& ring, double s, bool enforce_spacing) {
    double count = 0;
    for (std::size_t i = 1; i < ring.size(); ++i)
        count += between_count(point_distance(ring[i - 1], ring[i]), s, enforce_spacing) + 1;
    return count;
}

// The outline simplified at half the spacing; the outline itself when the
// simplification keeps no area to take a hull of (a corridor narrower than the
// tolerance reduces to nothing).
PointList simplified_ring(const Outline& outline, double s) {
    const std::vector<std::size_t> kept = geometry::reducem_kept_rows(outline.x(), outline.y(), s * 0.5);
    PointList ring;
    ring.reserve(kept.size());
    for (std::size_t k : kept) ring.push_back(outline.points()[k]);
    std::vector<double> x, y;
    columns(ring, x, y);
    // The hull taken later in place_perimeter_walk needs at least three points that are not all on
    // one line.
    if (ring.size() < 3 || !runtime::points_span_area(x, y)) return outline.points();
    return ring;
}

}  // namespace

// A mode other than 1 or 2 leaves the ring empty and the count 0, which place_perimeter_walk turns
// into an empty result.
PerimeterWalk perimeter_walk(const Outline& outline, double r, int mode, double mm_range_factor) {
    PerimeterWalk walk;
    walk.plan_type_mode = mode;
    walk.cell_radius_max_ft = r;
    if (mode == 1) {
        walk.ap_spacing_ft = std::sqrt(3.0) * r;
        walk.ring = outline.points();
        walk.ap_count = walk_count(walk.ring, walk.ap_spacing_ft, false);
    } else if (mode == 2) {
        walk.ap_spacing_ft = (std::sqrt(3.0) * r) * mm_range_factor;
        walk.ring = simplified_ring(outline, walk.ap_spacing_ft);
        walk.ap_count = walk_count(walk.ring, walk.ap_spacing_ft, true);
    }
    return walk;
}

PerimeterAps place_perimeter_walk(const PerimeterWalk& walk, const Outline& outline) {
    runtime::Frame frame("get_ap_perimeter");
    PerimeterAps out;
    check_layout_size(walk.ap_count, walk.cell_radius_max_ft);
    const double s = walk.ap_spacing_ft;
    if (walk.plan_type_mode == 1) {
        out.ap_lm_xy_ft = place_perimeter_ap(walk.ring, s, false, outline);
    } else if (walk.plan_type_mode == 2) {
        std::vector<double> x, y;
        columns(walk.ring, x, y);
        const std::vector<std::size_t> hull = runtime::convex_hull_2d(x, y);
        PointList edge = place_perimeter_ap(walk.ring, s, true, outline);
        PointList& mm = out.ap_mm_xy_ft;
        for (std::size_t k : hull) mm.push_back(walk.ring[k]);
        // Fixed before the loop grows mm, so each edge AP is measured against the hull corners
        // only and not against edge APs already accepted.
        const std::size_t corners = mm.size();
        // An edge AP closer than 0.99 S to a hull corner goes; the corners
        // themselves are vertices of the walked ring and always go.
        for (PointXY ap : edge) {
            bool clear = true;
            for (std::size_t c = 0; c < corners && clear; ++c) clear = !(point_distance(mm[c], ap) < s * 0.99);
            if (clear) mm.push_back(ap);
        }
    }
    return out;
}

PerimeterAps get_ap_perimeter(const Outline& outline, double r, int mode, double mm_range_factor) {
    return place_perimeter_walk(perimeter_walk(outline, r, mode, mm_range_factor), outline);
}

PointList place_perimeter_ap(const PointList& ring, double s, bool enforce_spacing, const Outline& actual) {
    runtime::Frame frame("place_perimeter_ap");
    // Only the spacing is known here, so the radius for the error is worked back from it; in mode
    // 2 it therefore includes mm_range_factor.
    check_layout_size(walk_count(ring, s, enforce_spacing), s / std::sqrt(3.0));
    std::vector<double> rx, ry;
    columns(ring, rx, ry);
    const geometry::PointInPolygon inside(rx, ry);
    PointList aps;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const PointXY a = ring[i - 1], b = ring[i];
        const double L = point_distance(a, b);
        const auto n = static_cast<std::size_t>(between_count(L, s, enforce_spacing));
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = std::sqrt(dx * dx + dy * dy);
        // Starts with the normal to the left of the walking direction and flips it if a point just
        // off the edge's middle is not inside the ring. Going up the left side of a clockwise
        // ring, (-1, 0) points outside and becomes (1, 0). A zero-length edge gives NaN here, but
        // it has no between-APs to use it.
        PointXY normal{-dy / len, dx / len};
        const PointXY test{(b.x + a.x) / 2 + 0.001 * normal.x, (b.y + a.y) / 2 + 0.001 * normal.y};
        if (!inside.contains(test.x, test.y)) normal = {-normal.x, -normal.y};
        const PointXY offset{0.001 * normal.x, 0.001 * normal.y};
        const double offset_len = std::sqrt(offset.x * offset.x + offset.y * offset.y);
        for (std::size_t k = 1; k <= n; ++k) {
            // Splits the edge into n + 1 equal parts: n = 3 puts APs at 0.25, 0.5 and 0.75 of its
            // length.
            const double rho = static_cast<double>(k) / static_cast<double>(n + 1);
            PointXY ap{(1 - rho) * a.x + rho * b.x + offset.x, (1 - rho) * a.y + rho * b.y + offset.y};
            if (enforce_spacing) {
                // A simplified ring can cut across corners of the true outline, so an AP that
                // strays further than its own offset is pulled back onto it.
                const geometry::ClosestPoint c = geometry::closest_point_on_chain(ap.x, ap.y, actual.x(), actual.y());
                if (c.found && c.distance > offset_len) ap = {c.x, c.y};
            }
            aps.push_back(ap);
        }
        // Adding only the end vertex keeps a corner shared by two edges from being placed twice.
        aps.push_back(b);
    }
    return aps;
}

}  // namespace halqon::planning
