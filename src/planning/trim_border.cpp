/*
 * Filters lattice positions against an outline. Mode 1 keeps a position by probing a tiny circle
 * around it; the other modes keep the inside ones and use a Voronoi diagram to decide which
 * outside ones are moved to the outline instead of dropped.
 */
#include "planning/trim_border.hpp"

#include <cmath>
#include <vector>

#include "geometry/point_segment_rectangle.hpp"
#include "planning/voronoi_cells.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {

namespace {

constexpr std::size_t kProbes = 16;

bool probes_inside(PointXY p, double border, const Outline& outline) {
    for (std::size_t k = 0; k < kProbes; ++k) {
        const double a = (6.283185307179586 * static_cast<double>(k)) / static_cast<double>(kProbes);
        if (!outline.contains({p.x + border * std::cos(a), p.y + border * std::sin(a)})) return false;
    }
    return true;
}

}  // namespace

PointXY snap_to_perimeter(PointXY p, const Outline& outline) {
    const geometry::ClosestPoint c = geometry::closest_point_on_chain(p.x, p.y, outline.x(), outline.y());
    const double dx = c.x - p.x, dy = c.y - p.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Dividing by a zero length would turn the point into NaN.
    if (!(len > 0)) return {c.x, c.y};
    return {c.x + 0.001 * (dx / len), c.y + 0.001 * (dy / len)};
}

PointList trim_border(const PointList& lattice, const Outline& outline, double r, int mode) {
    runtime::Frame frame("trim_border");
    PointList out;
    if (mode == 1) {
        const double border = 1e-10 * r;
        for (PointXY p : lattice)
            if (probes_inside(p, border, outline)) out.push_back(p);
        return out;
    }
    std::vector<std::size_t> outside;
    for (std::size_t i = 0; i < lattice.size(); ++i) {
        if (outline.contains(lattice[i]))
            out.push_back(lattice[i]);
        else
            outside.push_back(i);
    }
    if (outside.empty()) return out;
    // The diagram covers the whole lattice, not just the outside positions, because the inside
    // ones limit how far an outside region reaches. Far points come last, so lattice index i is
    // also site index i.
    const VoronoiDiagram d = voronoin_safe(with_far_points(lattice, outline));
    std::vector<std::size_t> half_and_half;
    // The clipped shape serves only as a yes or no here.
    for (std::size_t i : outside)
        if (!clip_region(d, i, outline).empty()) half_and_half.push_back(i);
    for (std::size_t i : half_and_half) out.push_back(snap_to_perimeter(lattice[i], outline));
    return out;
}

}  // namespace halqon::planning
