// The per-band least-squares path-loss fit: path gain against 10*log10 of the
// distance, slope (and, when the parameter asks for it, the gain at 1 m)
// fitted, with 90% confidence half-widths of slope and intercept.
#pragma once

#include <array>
#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

struct LineFit {
    std::array<double, 3> plmodel;  // [slope, gain at 1 m, shadowing]
    double residual_norm;
};

// x and y of equal length. With the intercept held (the parameter
// calmodel_compute_plmodel_mmse_includes_intercept 0) the gain at 1 m stays g0.
// The fitted slope is made 0.3 steeper before the residual is taken.
LineFit least_squares_constrained(std::span<const double> x, std::span<const double> y, double g0);

struct MmseFit {
    std::array<double, 3> plmodel;
    std::array<double, 2> err;  // half-widths of slope and intercept; Inf without a fit
    runtime::Value z_tobin;
};

// One band's data matrix (client_hash_table, link_info.order, .ap_rssi_dbm,
// .ten_log10_distance_m, .pathgain_db) and its default 1x3 model. Links under
// -90 dBm are dropped; fewer than two client locations or 15 links keep the
// default. is_rssi_gathering_reliable and is_mmse_plmodel do not change the fit.
MmseFit plmodel_get_via_mmse(const runtime::Value& datamatrix, std::span<const double> plmodel_default,
                             bool is_rssi_gathering_reliable, bool is_mmse_plmodel, const runtime::Value& z_tobin);

}  // namespace halqon::calibration
