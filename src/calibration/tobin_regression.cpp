/*
 * Fits a line with normal scatter to observations of which some are known only as a lower bound.
 * least_squares_tobin flattens the same-floor links of a data matrix into columns, with path loss
 * as y, and turns the fitted line back into a path gain model. The regression takes start values
 * from ordinary least squares, then repeats a Newton step from tobin_derivatives and a step length
 * search on tobin_cost. Those two functions must describe the same likelihood, because one gives
 * the direction and the other decides whether a step is accepted.
 */
#include "calibration/tobin_regression.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/format.hpp"
#include "runtime/special_functions.hpp"

namespace halqon::calibration {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;
// Floor for probabilities, for psi and for the loss rate's diagonal entry of H. At this psi, 1 /
// (psi * psi) is 1e200, still finite in a double.
constexpr double kTiny = 1e-100;
constexpr int kNumIter = 100;

struct Unpacked {
    double alpha, gamma, psi, lambda;
};

Unpacked unpack(const Params4& t) { return {t[0], t[1], t[2], t[3]}; }

// The exponent is a 0/1 censoring flag, so a product of two such powers picks one factor: c = 1
// leaves the censored term, c = 0 the observed one.
double pow01(double base, double c) { return c == 0 ? 1.0 : std::pow(base, c); }

// Dividing by the stddev makes the standardized residual linear in alpha, gamma and psi. [10, 30,
// 5, 0.01] becomes [2, 6, 0.2, 0.01]. The stddev must not be 0.
Params4 parameterize(const Params4& p) { return {p[0] / p[2], p[1] / p[2], 1 / p[2], p[3]}; }

// Inverse of parameterize for the free elements. Held ones are copied from ov, since a held
// intercept or slope is 0 in t and its real value exists only there.
Params4 reparameterize(const Params4& t, const Params4& ov, const std::array<bool, 4>& hold) {
    Params4 p = ov;
    const Params4 v = {t[0] / t[2], t[1] / t[2], 1 / t[2], t[3]};
    for (int k = 0; k < 4; ++k) {
        if (!hold[static_cast<std::size_t>(k)]) p[static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(k)];
    }
    return p;
}

// std::max(NaN, lo) would return the NaN, hence the separate test.
double clamp_lower(double v, double lo) { return std::isnan(v) ? lo : std::max(v, lo); }

}  // namespace

double get_phi(double z) { return std::exp(-z * z / 2) / kSqrt2Pi; }
double get_dphi(double z) { return -z * std::exp(-z * z / 2) / kSqrt2Pi; }
// Near 0 the erf form subtracts two almost equal halves: at z = -7 the result is 1.28e-12 and only
// about four digits would survive.
double get_Phi(double z) {
    const double v = 0.5 + 0.5 * runtime::erf(z / kSqrt2);
    return v < 1e-10 ? 0.5 * runtime::erfc(-z / kSqrt2) : v;
}

double tobin_cost(const Params4& t, std::span<const double> x, std::span<const double> y,
                  std::span<const double> censored, std::span<const double> weight) {
    const auto [alpha, gamma, psi, lambda] = unpack(t);
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double c = censored[i];
        // Residual in units of the stddev, as psi is 1/stddev.
        const double delta = psi * y[i] - alpha - gamma * x[i];
        // A censored row was either lost at random (lambda) or, if not lost, had a true value
        // above y, which has probability Phi(-delta).
        const double pc = get_Phi(-delta) * (1 - lambda) + lambda;
        const double po = psi / kSqrt2Pi * std::exp(-0.5 * delta * delta) * (1 - lambda);
        double p = pow01(pc, c) * pow01(po, 1 - c);
        // The floor keeps the logarithm finite: one row adds at most about 230 times its weight to
        // the cost.
        if (!(p >= kTiny)) p = kTiny;  // NaN too
        sum += (weight.empty() ? 1.0 : weight[i]) * std::log(p);
    }
    return -sum;
}

// Each row adds either its observed terms (factor o) or its censored terms (factor c). Requires
// psi != 0 and lambda < 1; the fit's clamps keep its trial points within both limits.
void tobin_derivatives(const Params4& t, std::span<const double> x, std::span<const double> y,
                       std::span<const double> censored, std::span<const double> weight, Params4& g,
                       std::array<double, 16>& h) {
    const auto [alpha, gamma, psi, lambda] = unpack(t);
    double wsum = 0;
    Params4 d1{};
    std::array<double, 16> d2{};  // column-major 4x4
    // Mirrors off-diagonal terms, so each pair must be added once only, as the calls below do.
    auto add2 = [&](int r, int c, double v) {
        d2[static_cast<std::size_t>(r + 4 * c)] += v;
        if (r != c) d2[static_cast<std::size_t>(c + 4 * r)] += v;
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = weight.empty() ? 1.0 : weight[i];
        wsum += w;
        const double c = censored[i], o = 1 - c, xi = x[i], yi = y[i];
        const double delta = psi * yi - alpha - gamma * xi;
        const double phi = get_phi(delta), dphi = get_dphi(delta);
        const double pm = get_Phi(-delta), pp = get_Phi(delta);
        // The censored probability divided by (1 - lambda). al and bl are the first and second
        // derivatives of its logarithm with respect to delta; the chain rule then brings in -1,
        // -xi or yi.
        const double dd = pm + lambda / (1 - lambda);
        const double al = -phi / dd;
        const double bl = (-dphi * dd - phi * phi) / (dd * dd);
        const double den = pm * (1 - lambda) + lambda;
        const double bll = phi / (den * den);
        // Equals den, because pp = 1 - pm.
        const double p = pm + lambda * pp;
        d1[0] += w * (o * delta - c * al);
        d1[1] += w * (o * delta * xi - c * al * xi);
        d1[2] += w * (o * (1 / psi - delta * yi) + c * al * yi);
        d1[3] += w * (-o / (1 - lambda) + c * pp / p);
        add2(0, 0, w * (-o + c * bl));
        add2(1, 0, w * (-o * xi + c * bl * xi));
        add2(1, 1, w * (-o * xi * xi + c * bl * xi * xi));
        add2(2, 0, w * (o * yi - c * bl * yi));
        add2(2, 1, w * (o * yi * xi - c * bl * yi * xi));
        add2(2, 2, w * (-o * (1 / (psi * psi) + yi * yi) + c * bl * yi * yi));
        add2(3, 0, w * (-c * bll));
        add2(3, 1, w * (-c * bll * xi));
        add2(3, 2, w * (c * bll * yi));
        add2(3, 3, w * (-o / ((1 - lambda) * (1 - lambda)) - c * pp * pp / (p * p)));
    }
    // Gradient and Hessian share this factor, so it cancels in the Newton step. tobin_cost stays a
    // plain sum, not a mean.
    const double norm = 1 / wsum;
    for (std::size_t k = 0; k < 4; ++k) g[k] = d1[k] * norm;
    for (std::size_t k = 0; k < 16; ++k) h[k] = d2[k] * norm;
}

TobinResult tobin_right_and_random_censored_regression(std::span<const double> x, std::span<const double> y_in,
                                                       std::span<const double> is_censored_right,
                                                       std::span<const double> weight, const Params4& ov,
                                                       const std::array<bool, 4>& hold) {
    const std::size_t n = x.size();
    if (y_in.size() != n || is_censored_right.size() != n || (!weight.empty() && weight.size() != n)) {
        runtime::raise(runtime::ids::dims, "Unexpected regression inputs: expected columns of equal length");
    }
    // Start values: held intercept and slope are taken out of the working
    // values, so that their regression parameters stay 0 during the fit.
    std::vector<double> y(y_in.begin(), y_in.end());
    Params4 p = ov;
    const double nn = static_cast<double>(n);
    if (hold[0]) {
        // The fit works on alpha = intercept / stddev, which would move with the stddev if the
        // held intercept were not 0. With 40 held, a y of 100 is fitted as 60.
        for (double& v : y) v -= p[0];
        p[0] = 0;
        if (hold[1]) {
            for (std::size_t i = 0; i < n; ++i) y[i] -= p[1] * x[i];
            p[1] = 0;
        } else {
            // Least squares through the origin, as the intercept has already been subtracted. Like
            // the other start values it ignores weights and takes censored rows at their limit.
            double sxy = 0, sxx = 0;
            for (std::size_t i = 0; i < n; ++i) {
                sxy += x[i] * y[i];
                sxx += x[i] * x[i];
            }
            p[1] = sxy / sxx;
        }
    } else if (hold[1]) {
        for (std::size_t i = 0; i < n; ++i) y[i] -= p[1] * x[i];
        p[1] = 0;
        double s = 0;
        for (double v : y) s += v;
        p[0] = s / nn;
    } else {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sx += x[i];
            sy += y[i];
            sxx += x[i] * x[i];
            sxy += x[i] * y[i];
        }
        // Normal equations for intercept and slope; they need at least two different x values.
        Eigen::Matrix2d m;
        m << nn, sx, sx, sxx;
        const Eigen::Vector2d s = m.inverse() * Eigen::Vector2d(sy, sxy);
        p[0] = s(0);
        p[1] = s(1);
    }
    if (!hold[2]) {
        double rr = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = y[i] - (p[0] + p[1] * x[i]);
            rr += r * r;
        }
        // Root mean square residual about the starting line, dividing by n.
        p[2] = std::sqrt(rr) / std::sqrt(nn);
    }
    if (!hold[3]) p[3] = 0.01;

    Params4 cur = parameterize(p);
    double cost = tobin_cost(cur, x, y, is_censored_right, weight);
    double cost_old = cost;
    Params4 est = reparameterize(cur, ov, hold);

    for (int iter = 0; iter < kNumIter; ++iter) {
        Params4 d1;
        std::array<double, 16> d2;
        tobin_derivatives(cur, x, y, is_censored_right, weight, d1, d2);
        Eigen::Vector4d g;
        Eigen::Matrix4d h;
        for (int r = 0; r < 4; ++r) {
            // The derivatives are those of the log-likelihood while the search minimizes its
            // negative, so both signs flip and H should be positive definite near the minimum.
            g(r) = -d1[static_cast<std::size_t>(r)];
            for (int c = 0; c < 4; ++c) h(r, c) = -d2[static_cast<std::size_t>(r + 4 * c)];
        }
        // A zero gradient with an identity row and column gives a held parameter a step of exactly
        // 0 and leaves the others' steps independent of it.
        for (int k = 0; k < 4; ++k) {
            if (!hold[static_cast<std::size_t>(k)]) continue;
            g(k) = 0;
            h.row(k).setZero();
            h.col(k).setZero();
            h(k, k) = 1;
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> eig(h, Eigen::EigenvaluesOnly);
        if ((eig.eigenvalues().array() < 0).any()) {
            // Decouple the loss rate once; H is not tested again.
            for (int k = 0; k < 3; ++k) h(3, k) = h(k, 3) = 0;
            h(3, 3) = std::max(h(3, 3), kTiny);
            eig.compute(h, Eigen::EigenvaluesOnly);
        }
        // Reported in the debug line only; the step is taken whatever the signs are.
        const bool positive = (eig.eigenvalues().array() > 0).all();
        const Eigen::Vector4d step = h.inverse() * g;

        // Step length search: rho = 1, 0.5, 0.25 and so on down to 0.5^16, then the same lengths
        // with negative sign. Setting cost to cost_old makes the loop run at least once.
        double rho = 1;
        cost = cost_old;
        Params4 trial = cur;
        while (!(cost < cost_old)) {
            for (int k = 0; k < 4; ++k) trial[static_cast<std::size_t>(k)] = cur[static_cast<std::size_t>(k)] - rho * step(k);
            // Applied to every trial before its cost is taken: psi stays positive and 1 - lambda
            // stays at least 0.05.
            trial[2] = clamp_lower(trial[2], kTiny);
            trial[3] = std::min(clamp_lower(trial[3], 0), 0.95);
            cost = tobin_cost(trial, x, y, is_censored_right, weight);
            rho *= 0.5;
            // rho is already halved here, so this triggers after the trial at 0.5^16 (1.5e-5),
            // when rho has become 7.6e-6.
            if (rho >= 0 && rho < 1e-5) {
                bridge::disp_debug(4, "rho took cost function unexpectedly uphill; trying opposite direction");
                rho = -1;
            } else if (rho > -1e-5 && rho <= 0) {
                bridge::disp_debug(4, "Positive and negative rho did not reduce cost function; probably at a min so stop");
                break;
            }
        }
        // Also reached when no trial lowered the cost; the last, tiny step is then kept, so est
        // and cost still belong together.
        cur = trial;
        est = reparameterize(cur, ov, hold);
        if (bridge::disp_debug() >= 4) {
            const std::array<double, 11> line = {cost,   est[0], est[1], est[2], est[3], cur[0],
                                                 cur[1], cur[2], cur[3], positive ? 1.0 : 0.0, rho};
            bridge::disp_debug(4, runtime::num2str_row(line));
        }
        // The first test ends the fit after a failed search. The second is an absolute change of
        // the weighted sum, so it depends on the scale of the weights.
        if (std::fabs(rho) < 1e-5 || std::fabs(cost - cost_old) < 1e-5) break;
        cost_old = cost;
    }
    return {est, cost};
}

TobinPlmodel least_squares_tobin(const runtime::Value& datamatrix, const Params4& in) {
    const runtime::Value& link = datamatrix.field("link_info");
    const runtime::Value& order_v = link.field("order");
    const std::size_t nc = datamatrix.field("client_hash_table").rows();
    const std::size_t na = datamatrix.field("ap_hash_table").rows();
    const runtime::Value& cfloor = datamatrix.field("client_info").field("floor_id");
    const runtime::Value& afloor = datamatrix.field("ap_info").field("floor_id");
    auto mat = [&](std::string_view name) {
        const runtime::Value& m = link.field(name);
        if (m.rows() != nc || m.numel() != nc * na) {
            runtime::raise(runtime::ids::dims,
                           "Unexpected link_info." + std::string(name) + ": expected one entry per client and AP");
        }
        return m.view<double>();
    };
    if (order_v.numel() != nc * na || !cfloor.is_cell() || cfloor.numel() != nc || !afloor.is_cell() ||
        afloor.numel() != na) {
        runtime::raise(runtime::ids::dims, "Unexpected datamatrix: expected tables of one row per client and AP");
    }
    const auto order = mat("order"), rssi = mat("ap_rssi_dbm"), txp = mat("client_tx_power_dbm"),
               gain = mat("antenna_gain_db"), pg = mat("pathgain_db"), dist = mat("ten_log10_distance_m");
    // Weakest reading of each client over all APs, including those on other floors.
    std::vector<double> row_min(nc, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t i = 0; i < nc; ++i) row_min[i] = runtime::min_skip_nan(row_min[i], rssi(i, j));
    }
    std::vector<std::string> cf(nc), af(na);
    for (std::size_t i = 0; i < nc; ++i) cf[i] = cfloor.cell_at(i).to_string();
    for (std::size_t j = 0; j < na; ++j) af[j] = afloor.cell_at(j).to_string();

    std::vector<double> x, y, cens, w;
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t i = 0; i < nc; ++i) {
            if (cf[i] != af[j]) continue;
            const bool c = order(i, j) == 0;
            // Path gain of a signal just at the client's weakest reading: -90 dBm with 15 dBm
            // transmit power and 3 dB gain gives -108. Negated, the loss is at least 108, hence
            // right-censored.
            const double level = row_min[i] - txp(i, j) - gain(i, j);
            x.push_back(dist(i, j));
            y.push_back(-(c ? level : pg(i, j)));
            cens.push_back(c ? 1 : 0);
            // x is 10*log10 of the distance, so the weight is 1/distance: 20 (100 m) gives 0.01.
            w.push_back(std::pow(10.0, -0.1 * dist(i, j)));
        }
    }
    const runtime::Value par = bridge::parameter_get("calmodel_compute_plmodel_mmse_includes_intercept");
    const bool fitted = !par.empty() && par.number_at(0) != 0;
    // Only the intercept can be held, so in[0] is the one element of in that can affect the
    // result.
    const std::array<bool, 4> hold = {!fitted, false, false, false};
    const TobinResult r = tobin_right_and_random_censored_regression(x, y, cens, w, in, hold);
    // The fit was made on loss; the sign changes turn its line into path gain.
    return {{-r.estimate[1], -r.estimate[0], r.estimate[2]}, r.estimate};
}

}  // namespace halqon::calibration
