/*
 * Prepares a floor outline once, so that later clipping and containment tests share the same
 * vertices, and finds the centre of its bounding box.
 */
#include "planning/outline.hpp"

#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

namespace {

std::vector<double> column(const PointList& p, double PointXY::*c) {
    std::vector<double> v(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) v[i] = p[i].*c;
    return v;
}

}  // namespace

// Members initialise in declaration order: points_ takes the ring first, and the columns and
// value_ must exist before clip_ and inside_ read them.
Outline::Outline(PointList ring)
    : points_(std::move(ring)),
      x_(column(points_, &PointXY::x)),
      y_(column(points_, &PointXY::y)),
      value_(to_value(points_)),
      clip_(value_),
      inside_(x_, y_) {
    if (points_.empty()) {
        runtime::raise(runtime::ids::index, "Unexpected floor outline: expected at least one vertex; observed none");
    }
    double xmin = x_[0], xmax = x_[0], ymin = y_[0], ymax = y_[0];
    for (std::size_t i = 1; i < x_.size(); ++i) {
        xmin = runtime::min_skip_nan(xmin, x_[i]);
        xmax = runtime::max_skip_nan(xmax, x_[i]);
        ymin = runtime::min_skip_nan(ymin, y_[i]);
        ymax = runtime::max_skip_nan(ymax, y_[i]);
    }
    // With x running from 10 to 50 this gives 10 + 40 / 2 = 30.
    centre_ = {xmin + (xmax - xmin) / 2, ymin + (ymax - ymin) / 2};
}

}  // namespace halqon::planning
