// How well a list of estimated positions matches the true ones: the summed
// error, the share within 15, 10, 7, 5 and 3 metres with 95% Wilson bounds, and
// the errors in metres.
#pragma once

#include "runtime/value.hpp"

namespace halqon::location {

struct LocationQualityResult {
    runtime::Value location_metric;  // scalar, metres; Inf when there is no location
    runtime::Value stats;            // 5x4 [radius_m percent lower upper], rounded to 0.01
    runtime::Value loc_err_m;        // column of the finite errors, metres
};

// loc1_ft: N x 2 estimates ([Inf Inf] where not comparable); loc2_ft: N x 2 truths.
LocationQualityResult location_compute_quality(const runtime::Value& loc1_ft, const runtime::Value& loc2_ft);

// The two-sided Wilson score interval of each rate of rate_estimated (fractions)
// observed in num_trials trials; [0, 1] for every rate when num_trials is 0.
struct RateConfidenceBounds {
    runtime::Value rate_bound_lower, rate_bound_upper;  // each of the size of rate_estimated
};
RateConfidenceBounds rate_confidence_bound(const runtime::Value& rate_estimated, double num_trials,
                                           double confidence_level);

// The standard normal point beyond which single_tail_area lies: sqrt(2) * erfcinv(2 * area).
double gaussian_tail_inv(double single_tail_area);

}  // namespace halqon::location
