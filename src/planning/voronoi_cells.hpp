// Voronoi regions of AP sets: the diagram with its fixed form for small sets,
// the four far points that bound every region, regions clipped to the floor
// outline and the neighbour lists of interior APs.
//
// Indices are 0-based: sites are positions in the site list, vertices positions
// in the diagram's vertex list (vertex 0 the vertex at infinity).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "planning/outline.hpp"
#include "planning/point_xy.hpp"
#include "runtime/qhull.hpp"
#include "runtime/value.hpp"

namespace halqon::planning {

using runtime::VoronoiDiagram;

// With three sites or fewer the fixed form: two vertices (mx * 1.0000000001, my)
// and (mx * 0.9999999999, my) about the mean [mx my] of the sites (NaN without
// sites) and the region {0, 1} for every site; no vertex at infinity. Otherwise
// the runtime's diagram of the sites.
VoronoiDiagram voronoin_safe(const PointList& xy);

// The same as values: the vertex list (N x 2, row 1 [Inf Inf] unless fixed) and
// an N x 1 cell of 1-based vertex-number rows.
std::pair<runtime::Value, runtime::Value> voronoin_safe_value(const runtime::Value& xy);

// Four points c + (F, F), (F, -F), (-F, F), (-F, -F), in this order, around the
// centre c of the outline's box, F = 100 times the largest |coordinate - c| over
// the sites and the outline: appended to the sites they bound every region.
std::array<PointXY, 4> far_points(const PointList& sites, const Outline& outline);
// The sites followed by their far points.
PointList with_far_points(const PointList& sites, const Outline& outline);

// The corners of a bounded region, clockwise, not closed.
PointList region_polygon(const VoronoiDiagram& diagram, std::size_t site);
// That polygon intersected with the outline: a contour list, empty when the
// region misses the floor.
PointList clip_region(const VoronoiDiagram& diagram, std::size_t site, const Outline& outline);

// Whether clipping that region raises nothing and warns nothing.
bool region_clips_quietly(const VoronoiDiagram& diagram, std::size_t site);

// For each site its region among the sites and their far points, clipped to the
// outline (a contour list; empty when it misses the floor). No sites, no regions.
std::vector<PointList> voronoi_vertex(const PointList& ap_local_xy_ft, const Outline& outline);

// The regions of voronoi_vertex, each clipped when first asked for: region(k)
// is voronoi_vertex(sites, outline)[k]. When clipping some region would raise
// an error or a warning, all are clipped at once, in order, as voronoi_vertex
// clips them, so that the same error or warning comes first.
//
// A memo keeps the clipped regions by the exact vertices of their polygons:
// neighbourhoods that share sites share regions, and the clip depends on the
// polygon and the outline alone. It serves one outline, and only regions
// clipped one at a time (quiet ones, which report nothing) go through it.
struct RegionClipMemo {
    std::unordered_map<std::string, PointList> clipped;
    std::size_t points = 0;  // the points held, kept under a cap
    std::size_t hits = 0;
};

// Keeps the regions clipped to one outline on this thread while it lives, for
// every VoronoiRegions on that outline, in place of a memo it is given: the
// trial radii of one plan lay the same lattice again and clip the same regions.
// The outline must outlive the scope. A scope inside another for the same
// outline adds nothing.
class RegionClipScope {
public:
    explicit RegionClipScope(const Outline& outline);
    ~RegionClipScope();
    RegionClipScope(const RegionClipScope&) = delete;
    RegionClipScope& operator=(const RegionClipScope&) = delete;
    // The memo of the outermost scope for this outline, or null.
    static RegionClipMemo* memo_for(const Outline& outline);

private:
    RegionClipMemo memo_;
    const Outline* outline_;
    RegionClipScope* outer_;
};

class VoronoiRegions {
public:
    VoronoiRegions(const PointList& sites, const Outline& outline, RegionClipMemo* memo = nullptr);
    const PointList& region(std::size_t k);
    // For each point, whether region(k) certainly holds it as a vertex, found
    // without clipping the region (false where unknown; everywhere once the
    // regions were clipped at once).
    std::vector<std::uint8_t> surely_holds(std::size_t k, const PointList& points) const;
    std::size_t size() const noexcept { return cells_.size(); }
    // Whether every region clips without error or warning.
    bool quiet() const noexcept { return quiet_; }

private:
    const Outline* outline_;
    RegionClipMemo* memo_;
    VoronoiDiagram diagram_;
    std::vector<PointList> cells_;
    std::vector<std::uint8_t> done_;
    bool quiet_ = true;
};

// For each of the first num_interior sites of ap_xy_ft, the sites whose regions
// share a boundary edge with its region (the vertex at infinity counting as a
// vertex) and that lie at most 2 * cell_radius_max_ft away: ascending, without
// repeats or the site itself. Sites all on one line (four or more, up to
// rounding) need no diagram: those next to each other along the line and those
// at one position are neighbours.
std::vector<std::vector<std::size_t>> ap_compute_neighbor_list(std::size_t num_interior, const PointList& ap_xy_ft,
                                                               double cell_radius_max_ft);

}  // namespace halqon::planning
