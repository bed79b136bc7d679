/*
 * Converts point lists to and from two-column matrices, whose storage holds all x values first and
 * then all y values.
 */
#include "planning/point_xy.hpp"

#include "geometry/xy_list.hpp"

namespace halqon::planning {

runtime::Value to_value(const PointList& points) {
    const std::size_t n = points.size();
    std::vector<double> m(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Of three points, point 1 fills slots 1 and 4.
        m[i] = points[i].x;
        m[n + i] = points[i].y;
    }
    return runtime::Value::from_vector<double>(runtime::Dims(n, 2), std::move(m));
}

PointList points_from_value(const runtime::Value& xy) {
    const geometry::detail::XY cols = geometry::detail::xy_from_value(xy);
    PointList points(cols.size());
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {cols.x[i], cols.y[i]};
    return points;
}

}  // namespace halqon::planning
