/*
 * Fits a straight line of path gain against log distance to the usable links of one band. The
 * links are gathered from client-by-AP matrices and passed to the constrained fit, whose residual
 * is then turned into half-widths with a tabulated t value. With too few links or clients the
 * default model goes back unchanged, with infinite half-widths. Whether the intercept is fitted is
 * read from the parameter table during the fit.
 */
#include "calibration/plmodel_get_via_mmse.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Dense>

#include "bridge/parameter_table.hpp"
#include "calibration/get_t_distribution.hpp"
#include "runtime/error.hpp"

namespace halqon::calibration {

namespace {

constexpr double kLinkCutDbm = -90;
constexpr std::size_t kMeasurementLenMin = 15;
constexpr double kSlopeShift = 0.3;

// An empty parameter counts as 0, which holds the gain at 1 m.
bool intercept_is_fitted() {
    const runtime::Value v = bridge::parameter_get("calmodel_compute_plmodel_mmse_includes_intercept");
    return !v.empty() && v.number_at(0) != 0;
}

// A link matrix of the band, checked against the client and AP counts before
// any read.
runtime::View<double> link_matrix(const runtime::Value& link_info, std::string_view name, std::size_t nc,
                                  std::size_t na) {
    const runtime::Value& m = link_info.field(name);
    if (m.rows() != nc || m.numel() != nc * na) {
        runtime::raise(runtime::ids::dims, "Unexpected link_info." + std::string(name) +
                                               ": expected one entry per client and AP");
    }
    return m.view<double>();
}

}  // namespace

LineFit least_squares_constrained(std::span<const double> x, std::span<const double> y, double g0) {
    const std::size_t n = x.size();
    if (y.size() != n) runtime::raise(runtime::ids::dims, "Unexpected least-squares input: expected x and y of equal length");
    double slope = 0, gain = g0;
    if (!intercept_is_fitted()) {
        double sxy = 0, sxx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sxy += x[i] * (y[i] - g0);
            sxx += x[i] * x[i];
        }
        // Least squares through the fixed point (0, g0): with g0 -40 and the points (10, -70) and
        // (20, -100), sxy is -1500 and sxx is 500, so the slope is -3.
        slope = sxy / sxx;
    } else {
        // The minimum-norm solution also covers equal distances, where [x 1]
        // has rank 1.
        Eigen::MatrixXd a(static_cast<Eigen::Index>(n), 2);
        Eigen::VectorXd b(static_cast<Eigen::Index>(n));
        for (std::size_t i = 0; i < n; ++i) {
            a(static_cast<Eigen::Index>(i), 0) = x[i];
            a(static_cast<Eigen::Index>(i), 1) = 1;
            b(static_cast<Eigen::Index>(i)) = y[i];
        }
        const Eigen::Vector2d s = a.completeOrthogonalDecomposition().solve(b);
        slope = s(0);
        gain = s(1);
    }
    slope -= kSlopeShift;
    double rr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The residual is that of the shifted line: a least-squares slope of -3 is scored here as
        // -3.3, so the shadowing and the half-widths include the shift.
        const double r = x[i] * slope + gain - y[i];
        rr += r * r;
    }
    const double r = std::sqrt(rr);
    return {{slope, gain, r / std::sqrt(static_cast<double>(n))}, r};
}

MmseFit plmodel_get_via_mmse(const runtime::Value& datamatrix, std::span<const double> plmodel_default,
                             bool /*is_rssi_gathering_reliable*/, bool /*is_mmse_plmodel*/,
                             const runtime::Value& z_tobin) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (plmodel_default.size() < 3) runtime::raise(runtime::ids::dims, "Unexpected plmodel_default: expected 1x3");
    MmseFit out{{plmodel_default[0], plmodel_default[1], plmodel_default[2]}, {kInf, kInf}, z_tobin};

    const std::size_t nc = datamatrix.field("client_hash_table").rows();
    const runtime::Value& link_info = datamatrix.field("link_info");
    const runtime::Value& order_v = link_info.field("order");
    // The matrix has one row per client, so the AP count follows from its size; the guard avoids
    // dividing by zero. If the division leaves a remainder, link_matrix raises on the size of
    // order.
    const std::size_t na = nc == 0 ? 0 : order_v.numel() / nc;
    const auto order = link_matrix(link_info, "order", nc, na);
    const auto rssi = link_matrix(link_info, "ap_rssi_dbm", nc, na);
    const auto dist = link_matrix(link_info, "ten_log10_distance_m", nc, na);
    const auto gain = link_matrix(link_info, "pathgain_db", nc, na);

    // Column-major order: AP by AP, clients in row order.
    std::vector<double> x, y;
    for (std::size_t i = 0; i < nc * na; ++i) {
        // A link at exactly -90 dBm stays, and the negated comparison also keeps a NaN signal
        // strength.
        if (order[i] > 0 && !(rssi[i] < kLinkCutDbm)) {
            x.push_back(dist[i]);
            y.push_back(gain[i]);
        }
    }
    if (nc <= 1 || x.size() < kMeasurementLenMin) return out;

    const LineFit fit = least_squares_constrained(x, y, plmodel_default[1]);
    out.plmodel = fit.plmodel;
    const double n = static_cast<double>(x.size());
    double s = 0, sx = 0;
    for (double v : x) {
        s += v * v;
        sx += v;
    }
    const double var = fit.residual_norm * fit.residual_norm / n;
    // n times the sum of squared deviations of x from its mean: links at nearly the same distance
    // make d small and so widen both half-widths.
    const double d = n * s - sx * sx;
    const double var_intercept = var * s / d;
    const double var_slope = var * n / d;
    const double t = get_t_distribution(n, 90).value_or(std::numeric_limits<double>::quiet_NaN());
    out.err = {std::sqrt(var_slope) * t, std::sqrt(var_intercept) * t};
    return out;
}

}  // namespace halqon::calibration
