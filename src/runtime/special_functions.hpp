// The error function family and the Student-t quantile. Poles and arguments
// outside the domain give Inf or NaN, as the array language does, instead of
// raising: erf_inv(1) is Inf, erf_inv(2) is NaN.
#pragma once

namespace halqon::runtime {

double erf(double x) noexcept;
double erfc(double x) noexcept;
double erf_inv(double y) noexcept;   // y in [-1, 1]
double erfc_inv(double y) noexcept;  // y in [0, 2]
// The p-quantile of Student's t with df degrees of freedom (df > 0, p in [0, 1]).
double students_t_quantile(double df, double p) noexcept;

}  // namespace halqon::runtime
