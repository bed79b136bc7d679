// Maximum-likelihood line fit with right-censored observations and a fitted
// rate of random loss: Newton steps on the weighted log-likelihood in the
// parameters [intercept/sd, slope/sd, 1/sd, lossrate], each of the four
// parameters optionally held. No request uses it.
#pragma once

#include <array>
#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

using Params4 = std::array<double, 4>;  // intercept, slope, stddev, lossrate

// Standard normal density, its derivative, and distribution function (the
// far lower tail from erfc, so that it does not round to 0).
double get_phi(double z);
double get_dphi(double z);
double get_Phi(double z);

// Minus the weighted sum of log-likelihoods at the regression parameters
// t = [alpha, gamma, psi, lambda] against x and the working values y.
double tobin_cost(const Params4& t, std::span<const double> x, std::span<const double> y,
                  std::span<const double> censored, std::span<const double> weight);
// Gradient g and Hessian H of the mean weighted log-likelihood at t.
void tobin_derivatives(const Params4& t, std::span<const double> x, std::span<const double> y,
                       std::span<const double> censored, std::span<const double> weight, Params4& g,
                       std::array<double, 16>& h);

struct TobinResult {
    Params4 estimate;
    double cost_fn;
};

// weight empty means 1 each. Held elements (is_override) come back exactly as
// given in override_values.
TobinResult tobin_right_and_random_censored_regression(std::span<const double> x, std::span<const double> y_in,
                                                       std::span<const double> is_censored_right,
                                                       std::span<const double> weight, const Params4& override_values,
                                                       const std::array<bool, 4>& is_override);

struct TobinPlmodel {
    std::array<double, 3> plmodel;  // [-slope, -intercept, stddev]
    Params4 estimate;
};

// All same-floor links of a data matrix; unheard links censored at the
// client's weakest reported RSSI. Held intercept unless the parameter
// calmodel_compute_plmodel_mmse_includes_intercept is set.
TobinPlmodel least_squares_tobin(const runtime::Value& datamatrix, const Params4& in);

}  // namespace halqon::calibration
