// Scalar rules of the array language that numeric code depends on bit for bit:
// rounding half away from zero, the floored remainder, and min/max that skip NaN.
#pragma once

#include <cmath>

namespace halqon::runtime {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kDegPerRad = 57.29577951308232;
// Metres per foot as the double product 12 * 0.0254, one unit in the last place
// below the double nearest 0.3048: thresholds compared exactly show the difference.
inline constexpr double kMPerFt = 0.30479999999999996;

// 2.5 -> 3, -0.5 -> -1, as std::round, without the library call: v - trunc(v)
// is exact, so comparing it with one half decides exactly as std::round does.
inline double round_half_away(double v) noexcept {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52: already whole, or NaN
    const double t = static_cast<double>(static_cast<long long>(v));
    const double f = v - t;
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// a - floor(a / b) * b: in [0, b) for positive b.
inline double mod_floored(double a, double b) noexcept { return a - std::floor(a / b) * b; }

// min and max that return the other operand when one is NaN.
inline double min_skip_nan(double a, double b) noexcept { return std::fmin(a, b); }
inline double max_skip_nan(double a, double b) noexcept { return std::fmax(a, b); }

}  // namespace halqon::runtime
