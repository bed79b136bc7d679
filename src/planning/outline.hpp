// A floor outline prepared once per layout: its vertices, their value form for
// the polygon clipper, the clipper's intersection with it prepared for many
// small regions, the exact point-in-polygon test and its box.
#pragma once

#include <span>
#include <vector>

#include "geometry/inpolygon_safe.hpp"
#include "geometry/polybool_safe.hpp"
#include "planning/point_xy.hpp"
#include "runtime/value.hpp"

namespace halqon::planning {

class Outline {
public:
    // ring: the validated outline (closed, clockwise), at least one vertex.
    explicit Outline(PointList ring);

    const PointList& points() const noexcept { return points_; }
    std::span<const double> x() const noexcept { return x_; }
    std::span<const double> y() const noexcept { return y_; }
    const runtime::Value& value() const noexcept { return value_; }
    // polybool_safe("&", region, value()), at a cost that follows the part of
    // the outline near the region.
    const geometry::PreparedIntersection& clip() const noexcept { return clip_; }
    // Inside, or exactly on the outline.
    bool contains(PointXY p) const { return inside_.contains(p.x, p.y); }
    // The centre of the outline's box.
    PointXY centre() const noexcept { return centre_; }

private:
    PointList points_;
    std::vector<double> x_, y_;
    runtime::Value value_;
    geometry::PreparedIntersection clip_;
    geometry::PointInPolygon inside_;
    PointXY centre_;
};

}  // namespace halqon::planning
