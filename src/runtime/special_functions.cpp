/*
 * Error functions, their inverses and the Student's t quantile, for scalar doubles. The forward
 * functions use the standard library and the others Boost.Math. Each of those first settles NaN,
 * arguments off the domain and the endpoints with infinite results, so Boost sees only interior
 * arguments. The functions are noexcept, so an exception escaping from Boost would end the
 * program; the Quiet policy prevents its error handlers from throwing.
 */
#include "runtime/special_functions.hpp"

#include <cmath>
#include <limits>

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/erf.hpp>

namespace halqon::runtime {

namespace {

namespace bm = boost::math;
// Every error returns a value (Inf at a pole, NaN off the domain); none throws.
using Quiet = bm::policies::policy<
    bm::policies::domain_error<bm::policies::ignore_error>, bm::policies::pole_error<bm::policies::ignore_error>,
    bm::policies::overflow_error<bm::policies::ignore_error>, bm::policies::underflow_error<bm::policies::ignore_error>,
    bm::policies::denorm_error<bm::policies::ignore_error>, bm::policies::evaluation_error<bm::policies::ignore_error>,
    bm::policies::rounding_error<bm::policies::ignore_error>,
    bm::policies::indeterminate_result_error<bm::policies::ignore_error>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double erf(double x) noexcept { return std::erf(x); }
double erfc(double x) noexcept { return std::erfc(x); }

double erf_inv(double y) noexcept {
    if (std::isnan(y) || y < -1 || y > 1) return kNaN;
    if (y == 1) return kInf;
    if (y == -1) return -kInf;
    return bm::erf_inv(y, Quiet());
}

// Takes the complement directly so that small tails survive: at y = 1e-20, 1 - y rounds to 1 and
// erf_inv would give Inf, while this result stays finite.
double erfc_inv(double y) noexcept {
    if (std::isnan(y) || y < 0 || y > 2) return kNaN;
    if (y == 0) return kInf;
    if (y == 2) return -kInf;
    return bm::erfc_inv(y, Quiet());
}

double students_t_quantile(double df, double p) noexcept {
    // Zero or negative degrees of freedom give NaN, even when p is 0 or 1, because this check runs
    // before the endpoint cases.
    if (std::isnan(df) || std::isnan(p) || !(df > 0) || p < 0 || p > 1) return kNaN;
    if (p == 0) return -kInf;
    if (p == 1) return kInf;
    return bm::quantile(bm::students_t_distribution<double, Quiet>(df), p);
}

}  // namespace halqon::runtime
