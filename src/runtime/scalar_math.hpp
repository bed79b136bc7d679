// Scalar rules of the array language that numeric code depends on bit for bit:
// rounding half away from zero, the floored remainder, and min/max that skip NaN.
#pragma once

#include <cmath>

namespace halqon::runtime {

// 2.5 -> 3, -0.5 -> -1.
inline double round_half_away(double x) noexcept { return std::round(x); }

// a - floor(a / b) * b: in [0, b) for positive b.
inline double mod_floored(double a, double b) noexcept { return a - std::floor(a / b) * b; }

// min and max that return the other operand when one is NaN.
inline double min_skip_nan(double a, double b) noexcept { return std::fmin(a, b); }
inline double max_skip_nan(double a, double b) noexcept { return std::fmax(a, b); }

}  // namespace halqon::runtime
