// One-dimensional linear interpolation.
#pragma once

#include <span>

namespace halqon::runtime {

// Piecewise-linear interpolation of (x, y) at xq; x strictly increasing.
// Outside [x.front(), x.back()] the result is NaN.
double interp1_linear(std::span<const double> x, std::span<const double> y, double xq);

}  // namespace halqon::runtime
