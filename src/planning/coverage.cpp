/*
 * Builds each disc as a polygon and folds the discs one by one into a running union, which the
 * clipper takes and returns as a runtime value.
 */
#include "planning/coverage.hpp"

#include <cmath>

#include "geometry/polybool_safe.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

PointList ap_get_coverage(PointXY center, double radius) {
    PointList xy(kDiscCorners);
    for (std::size_t k = 0; k < kDiscCorners; ++k) {
        const double theta = (runtime::kTwoPi * static_cast<double>(k)) / static_cast<double>(kDiscCorners);
        // The minus sign on the sine makes the corners run clockwise: k = 4 is a quarter turn and
        // lies straight below the centre.
        xy[k] = {center.x + radius * std::cos(theta), center.y + radius * (-std::sin(theta))};
    }
    return xy;
}

PointList ap_get_coverage_all(const PointList& ap_lm_xy_ft, double radius_ft) {
    static const runtime::Value unite = runtime::Value::text("|");
    runtime::Value coverage = runtime::Value::zeros(0, 2);
    for (PointXY ap : ap_lm_xy_ft) coverage = geometry::polybool_safe(unite, coverage, to_value(ap_get_coverage(ap, radius_ft)));
    return points_from_value(coverage);
}

}  // namespace halqon::planning
