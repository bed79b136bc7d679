/*
 * Compares estimated positions with true ones row by row and condenses the distances into a
 * metric, a table of hit rates and a list of errors. Distances are turned into metres, counted
 * against a fixed set of radii, and the resulting fractions go through the interval function to
 * get their bounds. Rows with infinite distance still count as trials in the hit rates but are
 * dropped from the sum and the list. An empty list still gets a full table.
 */
#include "location/location_compute_quality.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/special_functions.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

constexpr std::array<double, 5> kInsideDistanceM = {15, 10, 7, 5, 3};
constexpr double kConfidenceLevel = 0.95;

// Both lists N x 2 of one size, or the subtraction has nothing sound to pair.
void require_same_lists(const Value& loc1_ft, const Value& loc2_ft) {
    const bool ok = loc1_ft.dims() == loc2_ft.dims() && loc1_ft.ndims() == 2 && loc1_ft.cols() == 2 &&
                    !loc1_ft.is_struct() && !loc1_ft.is_cell() && !loc2_ft.is_struct() && !loc2_ft.is_cell();
    if (!ok) {
        runtime::raise(runtime::ids::dims, "Unexpected loc1_ft and loc2_ft: expected Nx2 numeric of one size; observed " +
                                               bridge::variable_disp(loc1_ft) + " vs " +
                                               bridge::variable_disp(loc2_ft));
    }
}

}  // namespace

// Follows from the upper tail area being erfc(x / sqrt 2) / 2. An area of 0.025 gives about 1.96.
double gaussian_tail_inv(double single_tail_area) { return std::sqrt(2.0) * runtime::erfc_inv(2 * single_tail_area); }

RateConfidenceBounds rate_confidence_bound(const Value& rate_estimated, double num_trials, double confidence_level) {
    const std::size_t n = rate_estimated.numel();
    const Value rate_v = runtime::to_double(rate_estimated);
    const double* rate = rate_v.view<double>().data();
    std::vector<double> lower(n), upper(n);
    const double z = gaussian_tail_inv((1 - confidence_level) / 2);
    for (std::size_t k = 0; k < n; ++k) {
        // No trials say nothing about a rate, and the formulas below would divide by zero.
        if (num_trials == 0) {
            lower[k] = 0;
            upper[k] = 1;
            continue;
        }
        const double p = rate[k];
        // The centre is pulled from p towards one half, more strongly for few trials. For p = 0.8
        // in 10 trials at 95%, c1 is 0.722, t1 0.192 and t2 0.314, which gives about 0.490 to
        // 0.943.
        const double c1 = num_trials / (num_trials + z * z);
        const double t1 = z * z / (2 * num_trials);
        const double half = z / (2 * num_trials);
        const double t2 = z * std::sqrt(p * (1 - p) / num_trials + half * half);
        lower[k] = c1 * ((p + t1) - t2);
        upper[k] = c1 * ((p + t1) + t2);
    }
    return {Value::from_vector<double>(rate_estimated.dims(), std::move(lower)),
            Value::from_vector<double>(rate_estimated.dims(), std::move(upper))};
}

LocationQualityResult location_compute_quality(const Value& loc1_ft, const Value& loc2_ft) {
    runtime::Frame frame("location_compute_quality");
    const std::size_t num_loc = loc1_ft.rows();
    constexpr std::size_t kRadii = kInsideDistanceM.size();

    std::vector<double> err;  // metres, row order
    std::array<double, kRadii> inside{};
    // With no rows the shape check is skipped too, so an empty first list is accepted whatever the
    // second one looks like.
    if (num_loc > 0) {
        require_same_lists(loc1_ft, loc2_ft);
        const Value a_v = runtime::to_double(loc1_ft), b_v = runtime::to_double(loc2_ft);
        const double* a = a_v.view<double>().data();
        const double* b = b_v.view<double>().data();
        err.resize(num_loc);
        std::array<std::size_t, kRadii> count{};
        for (std::size_t r = 0; r < num_loc; ++r) {
            const double dx = a[r] - b[r];
            // The second coordinates follow the first ones in storage, num_loc entries further on.
            const double dy = a[r + num_loc] - b[r + num_loc];
            const double e = runtime::kMPerFt * std::sqrt(dx * dx + dy * dy);
            err[r] = e;
            // The radii are cumulative and include their edge: an error of 4 m counts for 15, 10,
            // 7 and 5 but not for 3. Infinite and NaN errors fail each test.
            for (std::size_t k = 0; k < kRadii; ++k) count[k] += e <= kInsideDistanceM[k] ? 1 : 0;
        }
        for (std::size_t k = 0; k < kRadii; ++k)
            inside[k] = (1 / static_cast<double>(num_loc)) * static_cast<double>(count[k]);
    }

    const Value inside_probability = Value::col(inside);
    const RateConfidenceBounds bounds =
        rate_confidence_bound(inside_probability, static_cast<double>(num_loc), kConfidenceLevel);
    const auto lower = bounds.rate_bound_lower.view<double>();
    const auto upper = bounds.rate_bound_upper.view<double>();
    std::vector<double> stats(kRadii * 4);
    for (std::size_t k = 0; k < kRadii; ++k) {
        const std::array<double, 4> row = {kInsideDistanceM[k], 100 * inside[k], 100 * lower[k], 100 * upper[k]};
        // Scaling by 100 around the rounding keeps two decimals, so 2 of 3 becomes 66.67. The
        // index places the row in a column-major 5x4 matrix.
        for (std::size_t c = 0; c < 4; ++c) stats[k + c * kRadii] = runtime::round_half_away(100 * row[c]) / 100;
    }

    LocationQualityResult out;
    out.stats = Value::matrix(kRadii, 4, stats);
    // By now the table holds 0 percent with bounds 0 and 100 for each radius.
    if (loc1_ft.empty()) {
        out.location_metric = Value::scalar(std::numeric_limits<double>::infinity());
        out.loc_err_m = Value();
        return out;
    }
    // Wrong-floor rows are left out of both the sum and the list; NaN errors stay.
    std::vector<double> finite;
    finite.reserve(err.size());
    double sum = 0;
    for (double e : err) {
        if (std::isinf(e)) continue;
        finite.push_back(e);
        sum += e;
    }
    // A sum and not a mean, so it grows with the number of rows; one NaN error makes it NaN.
    out.location_metric = Value::scalar(sum);
    const std::size_t kept = finite.size();
    out.loc_err_m = Value::from_vector<double>(runtime::Dims(kept, 1), std::move(finite));
    return out;
}

}  // namespace halqon::location
