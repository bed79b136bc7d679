/*
 * Builds Voronoi diagrams of site lists, cuts their regions to an outline and derives neighbour
 * lists from shared region edges. For cells, four far points are appended to the sites, each
 * region is turned clockwise and then intersected with the outline, either for all sites at once
 * or on first request through VoronoiRegions, which can reuse clips from a memo. RegionClipScope
 * offers such a memo to the regions built on the same thread while it lives. Neighbour lists use
 * the diagram of the bare sites, and sort the sites along a line instead when they are too flat
 * for a diagram.
 */
#include "planning/voronoi_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "geometry/gpc_polygon_clip_mex.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/polybool_safe.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

namespace {

void split(const PointList& p, std::vector<double>& x, std::vector<double>& y) {
    x.resize(p.size());
    y.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        x[i] = p[i].x;
        y[i] = p[i].y;
    }
}

// Keeps the sites within 2R of site i, in the ascending order they come in.
std::vector<std::size_t> within_reach(std::vector<std::size_t> candidates, const PointList& xy, std::size_t i,
                                      double r) {
    // A site that shares several edges with site i arrives several times; unique drops only
    // adjacent repeats, so the sort must come first.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The limit is inclusive: with r = 10 a site exactly 20 away stays. The negated comparison
    // also drops a site whose distance is NaN.
    std::erase_if(candidates, [&](std::size_t j) { return j == i || !(point_distance(xy[i], xy[j]) <= 2 * r); });
    return candidates;
}

// Whether the box of the sites is at least as wide as it is tall.
bool wider_than_tall(const PointList& xy) {
    // Reads the first site unchecked, so the list must not be empty.
    double xmin = xy[0].x, xmax = xmin, ymin = xy[0].y, ymax = ymin;
    for (PointXY p : xy) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    return xmax - xmin >= ymax - ymin;
}

// Sites on one line up to rounding (every site within 1e-9 of the line's length
// of the line through the two ends along the box's longer side): Qhull rejects
// such sites as flat even when they are not exactly collinear.
bool on_one_line(const PointList& xy) {
    const bool by_x = wider_than_tall(xy);
    const auto key = [&](PointXY p) { return by_x ? p.x : p.y; };
    PointXY a = xy[0], b = xy[0];
    for (PointXY p : xy) {
        if (key(p) < key(a)) a = p;
        if (key(p) > key(b)) b = p;
    }
    const double length = point_distance(a, b);
    // All sites at one position have no direction to measure against and count as a line.
    if (!(length > 0)) return true;
    for (PointXY p : xy) {
        // The cross product over the length is the distance from the line through a and b. For a =
        // (0,0), b = (10,0) and p = (5,1) it is 10 / 10 = 1, far over the limit of 1e-8 for that
        // length.
        const double off = std::fabs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / length;
        if (off > 1e-9 * length) return false;
    }
    return true;
}

// Sites on one line: order along it is the order of (x, y), or of (y, x) when
// the line is steeper than 45 degrees, exact for collinear points and sound for
// points that are so only up to rounding. Each site neighbours the others at its
// position and every site at the positions just before and after its own.
std::vector<std::vector<std::size_t>> neighbours_on_a_line(std::size_t m, const PointList& xy, double r) {
    std::vector<std::size_t> order(xy.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool by_x = wider_than_tall(xy);
    // Comparing the second coordinate on ties puts equal positions next to each other, which the
    // grouping below relies on. Coordinates must be free of NaN for this to be a valid ordering.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double ua = by_x ? xy[a].x : xy[a].y, ub = by_x ? xy[b].x : xy[b].y;
        const double va = by_x ? xy[a].y : xy[a].x, vb = by_x ? xy[b].y : xy[b].x;
        return ua < ub || (ua == ub && va < vb);
    });
    // Groups of equal positions, as [group_start[g], group_start[g + 1]) of order.
    std::vector<std::size_t> group_start{0}, group_of(xy.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && !(xy[order[k]] == xy[order[k - 1]])) group_start.push_back(k);
        group_of[order[k]] = group_start.size() - 1;
    }
    // The closing entry gives the last group an end, so there is one more start than there are
    // groups.
    group_start.push_back(order.size());
    const std::size_t groups = group_start.size() - 1;
    std::vector<std::vector<std::size_t>> out(m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t g = group_of[i];
        // Takes the group before, the own group and the group after, cut off at both ends of the
        // line. With four single-site groups the starts are 0, 1, 2, 3, 4: group 1 takes [0, 3)
        // and group 3 takes [2, 4).
        const std::size_t lo = group_start[g == 0 ? 0 : g - 1], hi = group_start[std::min(groups, g + 2)];
        out[i] = within_reach(std::vector<std::size_t>(order.begin() + static_cast<std::ptrdiff_t>(lo),
                                                       order.begin() + static_cast<std::ptrdiff_t>(hi)),
                              xy, i, r);
    }
    return out;
}

bool holds(std::span<const std::size_t> region, std::size_t v) {
    return std::find(region.begin(), region.end(), v) != region.end();
}

}  // namespace

VoronoiDiagram voronoin_safe(const PointList& xy) {
    if (xy.size() > 3) {
        std::vector<double> x, y;
        split(xy, x, y);
        return runtime::voronoi_2d(x, y);
    }
    double mx = std::numeric_limits<double>::quiet_NaN(), my = mx;
    if (!xy.empty()) {
        mx = my = 0;
        for (PointXY p : xy) {
            mx += p.x;
            my += p.y;
        }
        mx /= static_cast<double>(xy.size());
        my /= static_cast<double>(xy.size());
    }
    VoronoiDiagram d;
    d.vertex_x = {mx * 1.0000000001, mx * 0.9999999999};
    d.vertex_y = {my, my};
    d.region_start.resize(xy.size() + 1);
    for (std::size_t i = 0; i <= xy.size(); ++i) d.region_start[i] = 2 * i;
    d.region_vertex.resize(2 * xy.size());
    // The resize filled the list with zeros, so only the odd slots need writing: each region
    // becomes 0, 1.
    for (std::size_t i = 0; i < xy.size(); ++i) d.region_vertex[2 * i + 1] = 1;
    return d;
}

std::pair<runtime::Value, runtime::Value> voronoin_safe_value(const runtime::Value& xy) {
    const VoronoiDiagram d = voronoin_safe(points_from_value(xy));
    PointList vertices(d.vertex_x.size());
    for (std::size_t v = 0; v < vertices.size(); ++v) vertices[v] = {d.vertex_x[v], d.vertex_y[v]};
    runtime::Value cells = runtime::Value::cell(d.sites(), 1);
    for (std::size_t i = 0; i < d.sites(); ++i) {
        std::vector<double> numbers;
        // The diagram counts vertices from 0, the returned cells from 1.
        for (std::size_t v : d.region(i)) numbers.push_back(static_cast<double>(v + 1));
        cells.set_cell(i, runtime::Value::row(numbers));
    }
    return {to_value(vertices), cells};
}

std::array<PointXY, 4> far_points(const PointList& sites, const Outline& outline) {
    const PointXY c = outline.centre();
    double reach = 0;
    const auto widen = [&](PointXY p) {
        reach = runtime::max_skip_nan(reach, std::fabs(p.x - c.x));
        reach = runtime::max_skip_nan(reach, std::fabs(p.y - c.y));
    };
    for (PointXY p : sites) widen(p);
    for (PointXY p : outline.points()) widen(p);
    // The corners lie a hundred times farther out than any site or outline point along either
    // axis. The sites are then well inside the square of far points, which keeps their own regions
    // bounded. With centre (50,50) and reach 50, f is 5000 and the first corner is (5050,5050).
    const double f = 100 * reach;
    return {PointXY{c.x + f, c.y + f}, PointXY{c.x + f, c.y - f}, PointXY{c.x - f, c.y + f}, PointXY{c.x - f, c.y - f}};
}

PointList with_far_points(const PointList& sites, const Outline& outline) {
    PointList all = sites;
    const auto far = far_points(sites, outline);
    // Appending keeps the index of each real site, so callers can ask the diagram for region i of
    // site i and ignore the last four.
    all.insert(all.end(), far.begin(), far.end());
    return all;
}

PointList region_polygon(const VoronoiDiagram& d, std::size_t site) {
    const auto region = d.region(site);
    std::vector<double> x(region.size()), y(region.size());
    for (std::size_t k = 0; k < region.size(); ++k) {
        x[k] = d.vertex_x[region[k]];
        y[k] = d.vertex_y[region[k]];
    }
    const bool cw = geometry::ispolycw(std::span<const double>(x), std::span<const double>(y));
    PointList polygon(region.size());
    for (std::size_t k = 0; k < region.size(); ++k) {
        // A ring that is not clockwise is read backwards: with four vertices, k = 0 takes vertex
        // 3.
        const std::size_t from = cw ? k : region.size() - 1 - k;
        polygon[k] = {x[from], y[from]};
    }
    return polygon;
}

PointList clip_region(const VoronoiDiagram& d, std::size_t site, const Outline& outline) {
    return points_from_value(outline.clip().intersect(to_value(region_polygon(d, site))));
}

std::vector<PointList> voronoi_vertex(const PointList& ap_local_xy_ft, const Outline& outline) {
    runtime::Frame frame("voronoi_vertex");
    std::vector<PointList> cells;
    if (ap_local_xy_ft.empty()) return cells;
    const VoronoiDiagram d = voronoin_safe(with_far_points(ap_local_xy_ft, outline));
    cells.reserve(ap_local_xy_ft.size());
    for (std::size_t i = 0; i < ap_local_xy_ft.size(); ++i) cells.push_back(clip_region(d, i, outline));
    return cells;
}

namespace {

// Whether clipping the region polygon raises nothing and warns nothing: finite
// coordinates the clipper can scale, and a clockwise ring.
bool clips_quietly(const PointList& polygon) {
    std::vector<double> x(polygon.size()), y(polygon.size());
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        x[k] = polygon[k].x;
        y[k] = polygon[k].y;
        // Written as a negated comparison so that NaN fails along with infinite and oversized
        // values.
        if (!(std::fabs(x[k]) <= geometry::kClipperCoordinateLimit && std::fabs(y[k]) <= geometry::kClipperCoordinateLimit))
            return false;
    }
    // region_polygon has already reversed a ring that was not clockwise, so one that fails here is
    // judged not clockwise in either direction.
    return polygon.empty() || geometry::ispolycw(std::span<const double>(x), std::span<const double>(y));
}

}  // namespace

bool region_clips_quietly(const VoronoiDiagram& diagram, std::size_t site) {
    return clips_quietly(region_polygon(diagram, site));
}

namespace {

// Innermost live scope of this thread; outer_ links lead to the ones around it. Being per thread,
// it needs no lock.
thread_local RegionClipScope* t_clip_scope = nullptr;

}  // namespace

// Only the address of the outline is kept, so the outline must outlive the scope.
RegionClipScope::RegionClipScope(const Outline& outline) : outline_(&outline), outer_(t_clip_scope) {
    t_clip_scope = this;
}

// Puts back the scope that was current at construction, so scopes must end in reverse order of
// their creation, on the thread that made them.
RegionClipScope::~RegionClipScope() { t_clip_scope = outer_; }

RegionClipMemo* RegionClipScope::memo_for(const Outline& outline) {
    RegionClipMemo* found = nullptr;
    // The walk does not stop at the first match, so the outermost scope for the outline wins and
    // nested scopes share its memo. Outlines are matched by address: an equal copy finds nothing.
    for (RegionClipScope* s = t_clip_scope; s; s = s->outer_)
        if (s->outline_ == &outline) found = &s->memo_;
    return found;
}

VoronoiRegions::VoronoiRegions(const PointList& sites, const Outline& outline, RegionClipMemo* memo)
    : outline_(&outline), memo_(memo) {
    // A memo from an enclosing scope takes precedence over the one passed in.
    if (RegionClipMemo* scoped = RegionClipScope::memo_for(outline)) memo_ = scoped;
    runtime::Frame frame("voronoi_vertex");
    if (sites.empty()) return;
    diagram_ = voronoin_safe(with_far_points(sites, outline));
    cells_.resize(sites.size());
    done_.assign(sites.size(), 0);
    // Clipping may be put off only if no region would raise or warn. One that might makes the
    // constructor clip them all now, in site order, so that errors and warnings appear here and
    // not at some later request.
    for (std::size_t i = 0; i < sites.size() && quiet_; ++i) quiet_ = clips_quietly(region_polygon(diagram_, i));
    if (quiet_) return;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        cells_[i] = clip_region(diagram_, i, outline);
        done_[i] = 1;
    }
}

const PointList& VoronoiRegions::region(std::size_t k) {
    if (k >= cells_.size()) {
        runtime::raise(runtime::ids::index, "Unexpected index: region " + std::to_string(k + 1) + " of " +
                                                std::to_string(cells_.size()));
    }
    if (!done_[k]) {
        runtime::Frame frame("voronoi_vertex");
        if (!memo_) {
            cells_[k] = clip_region(diagram_, k, *outline_);
        } else {
            // Regions here clip quietly (else all were clipped at once), so a
            // kept one stands for the clip in full.
            const PointList polygon = region_polygon(diagram_, k);
            // The key is the exact bytes of the ring, so only bit-identical coordinates in the
            // same order match; the same ring started at another vertex is clipped again.
            std::string key(reinterpret_cast<const char*>(polygon.data()), polygon.size() * sizeof(PointXY));
            if (const auto hit = memo_->clipped.find(key); hit != memo_->clipped.end()) {
                cells_[k] = hit->second;
                ++memo_->hits;
            } else {
                cells_[k] = points_from_value(outline_->clip().intersect(to_value(polygon)));
                constexpr std::size_t kMemoPoints = std::size_t(1) << 20;
                // The limit of 1048576 counts the points of clipped results, not those of the
                // keys. A result that would exceed it is still returned, just not stored, and a
                // smaller one may fit later.
                if (memo_->points + cells_[k].size() <= kMemoPoints) {
                    memo_->points += cells_[k].size();
                    memo_->clipped.emplace(std::move(key), cells_[k]);
                }
            }
        }
        done_[k] = 1;
    }
    return cells_[k];
}

std::vector<std::uint8_t> VoronoiRegions::surely_holds(std::size_t k, const PointList& points) const {
    if (k >= cells_.size()) {
        runtime::raise(runtime::ids::index, "Unexpected index: region " + std::to_string(k + 1) + " of " +
                                                std::to_string(cells_.size()));
    }
    // Zero means undecided, not outside: a region that is already clipped answers zero for every
    // point, and the caller has to test against the region itself.
    std::vector<std::uint8_t> held(points.size(), 0);
    if (done_[k] || points.empty()) return held;
    std::vector<double> x, y;
    split(points, x, y);
    return outline_->clip().surely_keeps(to_value(region_polygon(diagram_, k)), x, y);
}

std::vector<std::vector<std::size_t>> ap_compute_neighbor_list(std::size_t num_interior, const PointList& ap_xy_ft,
                                                               double cell_radius_max_ft) {
    runtime::Frame frame("ap_compute_neighbor_list");
    std::vector<std::vector<std::size_t>> out;
    if (num_interior == 0) return out;
    if (num_interior > ap_xy_ft.size()) {
        runtime::raise(runtime::ids::index, "Unexpected index: " + std::to_string(num_interior) +
                                                " interior APs in a list of " + std::to_string(ap_xy_ft.size()));
    }
    // Up to three sites skip these checks, because voronoin_safe makes them all candidates of each
    // other and only the 2R limit then decides.
    if (ap_xy_ft.size() > 3) {
        // The line rule sorts by coordinates: NaN or Inf would break the order, so
        // they fail here as the diagram would fail them.
        for (PointXY p : ap_xy_ft) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                runtime::raise(runtime::kQhullErrorId,
                               "Unexpected point coordinates: expected finite values; observed a NaN or Inf");
            }
        }
        std::vector<double> x, y;
        split(ap_xy_ft, x, y);
        // The first test catches sites that span no area, the second those that are flat only up
        // to rounding.
        if (!runtime::points_span_area(x, y) || on_one_line(ap_xy_ft))
            return neighbours_on_a_line(num_interior, ap_xy_ft, cell_radius_max_ft);
    }
    const VoronoiDiagram d = voronoin_safe(ap_xy_ft);

    // The sites whose regions hold each vertex, vertex after vertex.
    const std::size_t nv = d.vertex_x.size();
    // Counts are stored one place ahead so that the running sum turns them into starts. Regions
    // {0,1} and {1,2} count to 0, 1, 2, 1 and sum to 0, 1, 3, 4; vertex 1 then owns slots 1 and 2,
    // and sites_of becomes 0, 0, 1, 1.
    std::vector<std::size_t> start(nv + 1, 0);
    for (std::size_t v : d.region_vertex) ++start[v + 1];
    for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    // The write positions advance in a copy, since start is needed unchanged for the lookups
    // below.
    std::vector<std::size_t> sites_of(d.region_vertex.size()), fill(start.begin(), start.end() - 1);
    for (std::size_t s = 0; s < d.sites(); ++s)
        for (std::size_t v : d.region(s)) sites_of[fill[v]++] = s;

    out.resize(num_interior);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < num_interior; ++i) {
        const auto region = d.region(i);
        candidates.clear();
        for (std::size_t k = 0; k < region.size(); ++k) {
            // Consecutive vertices, wrapping at the end, form an edge. A neighbour must hold both
            // ends; touching at a single vertex is not enough.
            std::size_t a = region[k], b = region[(k + 1) % region.size()];
            // A region of one vertex wraps onto itself, and would otherwise pair up with every
            // site at that vertex.
            if (a == b) continue;
            // Walk the shorter of the two site lists; test the other end in each region.
            if (start[a + 1] - start[a] > start[b + 1] - start[b]) std::swap(a, b);
            for (std::size_t e = start[a]; e < start[a + 1]; ++e) {
                const std::size_t j = sites_of[e];
                if (j != i && holds(d.region(j), b)) candidates.push_back(j);
            }
        }
        // The candidates are passed by copy, so the buffer can be reused for the next AP.
        out[i] = within_reach(candidates, ap_xy_ft, i, cell_radius_max_ft);
    }
    return out;
}

}  // namespace halqon::planning
