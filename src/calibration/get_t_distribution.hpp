// Two-sided Student-t critical values for the confidence half-widths of the
// path-loss fit: a 48-knot table at 90% and 95%, the normal value above 200
// degrees of freedom.
#pragma once

#include <optional>

namespace halqon::calibration {

// Empty (nullopt) when no value is defined: df < 1, or acc neither 90 nor 95
// with df <= 200. A NaN df gives NaN at 90 and 95.
std::optional<double> get_t_distribution(double df, double acc);

}  // namespace halqon::calibration
