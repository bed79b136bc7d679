/*
 * Looks up the two-sided critical value that scales a fit's confidence half-widths. The knots and
 * their quantiles are built once, on first use, and shared by later calls; a value between two
 * knots is interpolated linearly. Above 200 degrees of freedom the table is bypassed for the
 * normal quantile.
 */
#include "calibration/get_t_distribution.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "runtime/special_functions.hpp"

namespace halqon::calibration {

namespace {

// 30 knots at 1 to 30, 10 at 32 to 50 and 8 listed ones; build_table has to fill exactly this
// many.
constexpr std::size_t kKnots = 48;

struct TTable {
    std::array<double, kKnots> df{}, t90{}, t95{};
};

double round3(double v) { return std::round(v * 1000) / 1000; }

// The published table is the quantiles at 0.95 and 0.975 rounded to three
// decimals; its one odd entry, 12.71 at one degree of freedom, is kept.
TTable build_table() {
    TTable t;
    std::size_t k = 0;
    for (int d = 1; d <= 30; ++d) t.df[k++] = d;
    for (int d = 32; d <= 50; d += 2) t.df[k++] = d;
    for (int d : {55, 60, 65, 70, 80, 100, 150, 200}) t.df[k++] = d;
    for (std::size_t i = 0; i < kKnots; ++i) {
        t.t90[i] = round3(runtime::students_t_quantile(t.df[i], 0.95));
        t.t95[i] = round3(runtime::students_t_quantile(t.df[i], 0.975));
    }
    t.t95[0] = 12.71;
    return t;
}

const TTable& table() {
    static const TTable t = build_table();
    return t;
}

double interpolate(const std::array<double, kKnots>& knots, const std::array<double, kKnots>& vals, double x) {
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
    std::size_t hi = 1;
    while (hi < kKnots - 1 && knots[hi] < x) ++hi;
    const std::size_t lo = hi - 1;
    if (x == knots[lo]) return vals[lo];
    if (x == knots[hi]) return vals[hi];
    // At 31 degrees of freedom f is 0.5 between the knots 30 and 32, so the 90% value lies midway
    // between 1.697 and 1.694, at 1.6955.
    const double f = (x - knots[lo]) / (knots[hi] - knots[lo]);
    return vals[lo] + f * (vals[hi] - vals[lo]);
}

}  // namespace

std::optional<double> get_t_distribution(double df, double acc) {
    if (df < 1) return std::nullopt;
    // At acc 90 this gives about 1.645; this branch does not limit acc to 90 and 95.
    if (df > 200) return std::sqrt(2.0) * runtime::erf_inv(acc / 100);
    const TTable& t = table();
    if (acc == 90) return interpolate(t.df, t.t90, df);
    if (acc == 95) return interpolate(t.df, t.t95, df);
    return std::nullopt;
}

}  // namespace halqon::calibration
