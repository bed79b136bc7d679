/*
 * Finds the table interval around one query point by binary search and blends linearly between its
 * two end values, so a lookup costs logarithmic time.
 */
#include "runtime/interp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/error.hpp"

namespace halqon::runtime {

double interp1_linear(std::span<const double> x, std::span<const double> y, double xq) {
    if (x.size() != y.size() || x.size() < 2) {
        raise(ids::dims, "Unexpected interpolation table: expected at least 2 abscissae with one value each");
    }
    if (std::isnan(xq) || xq < x.front() || xq > x.back()) return std::numeric_limits<double>::quiet_NaN();
    // First abscissa greater than xq; xq == x.back() falls in the last interval.
    std::size_t hi = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), xq) - x.begin());
    if (hi >= x.size()) hi = x.size() - 1;
    // The range check left xq >= x.front(), so hi is at least 1 and lo cannot wrap below 0.
    const std::size_t lo = hi - 1;
    const double t = (xq - x[lo]) / (x[hi] - x[lo]);
    return y[lo] + t * (y[hi] - y[lo]);
}

}  // namespace halqon::runtime
