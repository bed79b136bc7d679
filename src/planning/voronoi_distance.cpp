/*
 * Finds the part of the floor that belongs to the first AP of a list and measures from that AP to
 * each row of its contour. Both overloads run distance_of, which bounds the region with far
 * points, clips it and reduces several contours to one where it can. The distances come last, so
 * they match the rows returned.
 */
#include "planning/voronoi_distance.hpp"

#include <cmath>

#include "geometry/inpolygon_safe.hpp"
#include "planning/voronoi_cells.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

namespace {

// Whether the contour rows [begin, end) hold p, the boundary counting as inside.
bool contour_holds(const PointList& list, std::size_t begin, std::size_t end, PointXY p) {
    std::vector<double> x, y;
    x.reserve(end - begin);
    y.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
        x.push_back(list[k].x);
        y.push_back(list[k].y);
    }
    return geometry::PointInPolygon(x, y).contains(p.x, p.y);
}

}  // namespace

namespace {

VoronoiDistance distance_of(const PointList& ap_local_xy_ft_in, const Outline& outline, bool* quiet) {
    runtime::Frame frame("voronoi_distance");
    if (ap_local_xy_ft_in.empty()) {
        runtime::raise(runtime::ids::index, "Unexpected index: the AP list is empty; expected the AP in row 1");
    }
    const PointXY ap = ap_local_xy_ft_in.front();
    VoronoiDistance out;
    const VoronoiDiagram d = voronoin_safe(with_far_points(ap_local_xy_ft_in, outline));
    // Set before the clip, so the caller has the flag even when clipping then raises.
    if (quiet) *quiet = region_clips_quietly(d, 0);
    out.intersect_xy_ft = clip_region(d, 0, outline);

    // Several contours: keep the first that holds the AP, if any does.
    PointList& xy = out.intersect_xy_ft;
    std::size_t begin = 0;
    bool several = false;
    // The pass at k == size closes the last contour, which no separator follows. With 9 rows and a
    // separator at row 4, rows 0 to 3 are tested first, then rows 5 to 8. A list without
    // separators is kept untested.
    for (std::size_t k = 0; k <= xy.size(); ++k) {
        if (k < xy.size() && !is_separator(xy[k])) continue;
        if (k == xy.size() && !several) break;
        several = true;
        if (contour_holds(xy, begin, k, ap)) {
            xy = PointList(xy.begin() + static_cast<std::ptrdiff_t>(begin), xy.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
        begin = k + 1;
    }

    out.half_distance_list.resize(xy.size());
    // The NaN start gives way to the first real distance, and separator rows are passed over.
    double largest = std::nan("");
    for (std::size_t k = 0; k < xy.size(); ++k) {
        out.half_distance_list[k] = point_distance(xy[k], ap);
        largest = runtime::max_skip_nan(largest, out.half_distance_list[k]);
    }
    if (!xy.empty()) out.half_distance_max = largest;
    return out;
}

}  // namespace

VoronoiDistance voronoi_distance(const PointList& ap_local_xy_ft_in, const Outline& outline) {
    return distance_of(ap_local_xy_ft_in, outline, nullptr);
}

VoronoiDistance voronoi_distance(const PointList& ap_local_xy_ft_in, const Outline& outline, bool& quiet) {
    return distance_of(ap_local_xy_ft_in, outline, &quiet);
}

}  // namespace halqon::planning
