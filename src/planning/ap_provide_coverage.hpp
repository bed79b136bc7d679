// Whether the discs of radius R around a trial hexagonal lattice cover a box:
// judged from the crossings of a few neighbouring circles, or for a single
// column from the first AP's disc polygon.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

#include "planning/point_xy.hpp"

namespace halqon::planning {

// The two crossings of the circles of one radius around a and b, the first with
// the larger y. Circles that do not meet give complex crossings (real parts at
// the midpoint, real == false); centres with equal x give NaN.
struct CircleIntercept {
    std::complex<double> x1, y1, x2, y2;
    bool real = true;
};
CircleIntercept circle_get_intercept(PointXY a, PointXY b, double radius);

// A rectangle [xmin ymin xmax ymax].
struct Box {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// The lattice has `columns` APs per row and `rows` rows; odd rows (from the
// bottom) stand at x_axis_left, even rows at x_axis_right, row k at y_axis[k].
// Axes shorter than the case needs raise the runtime's index error.
bool ap_provide_coverage(const Box& extent, std::size_t columns, std::size_t rows, std::span<const double> x_axis_left,
                         std::span<const double> x_axis_right, std::span<const double> y_axis,
                         double cell_radius_max_ft);

}  // namespace halqon::planning
