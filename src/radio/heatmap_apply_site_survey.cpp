/*
 * Shifts the predicted heat map of one AP towards the levels measured in a survey. Each usable
 * measurement gives a correction against the map bin it falls in; corrections are interpolated
 * linearly inside the measured area and fade out beyond its boundary, looked up by direction from
 * the AP. Corrections are all computed before the first bin is changed. Exclusion marks, stored
 * 128 above the level, are taken off before the arithmetic and put back after the clamp. Hull and
 * direction work uses positions relative to the AP, while the interpolation uses map coordinates.
 */
#include "radio/heatmap_apply_site_survey.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "radio/heatmap_clamp.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/griddata.hpp"
#include "runtime/ops.hpp"
#include "runtime/predicates.hpp"
#include "runtime/qhull.hpp"
#include "runtime/sort.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

using runtime::kPi;
using runtime::kTwoPi;
// One entry per whole degree: 1-based entry k stands for the direction k - 181 degrees, so entry 1
// is -180, entry 181 is 0 and entry 360 is 179.
constexpr int kAzimuthNum = 360;
constexpr const char* kId = "heatmap_apply_site_survey";

[[noreturn]] void fail(int n, const std::string& text, const Value& shown) {
    char id[64];
    std::snprintf(id, sizeof id, "%s%02d:system", kId, n);
    runtime::raise(id, text + bridge::variable_disp(shown));
}

bool numeric_2d(const Value& v) { return v.is_numeric() && v.ndims() == 2; }
bool numeric_of(const Value& v, std::size_t r, std::size_t c) {
    return numeric_2d(v) && v.rows() == r && v.cols() == c;
}

void check_inputs(const Value& heatmap, const Value& start_ft, const Value& bin_ft, const Value& tx,
                  const Value& ap_xyz_ft, const Value& table, const Value& flag) {
    if (!numeric_2d(heatmap)) fail(3, "Unexpected heatmap: expected 2D numeric; observed ", heatmap);
    if (!numeric_of(start_ft, 1, 2)) fail(4, "Unexpected start_ft: expected 1x2 numeric; observed ", start_ft);
    if (!numeric_of(bin_ft, 1, 1)) fail(5, "Unexpected bin_ft: expected 1x1 numeric; observed ", bin_ft);
    const double b = bin_ft.scalar_value();
    // fmod is exact, so the multiple must hold in binary: start -12.5 with bin 2.5 passes, but 0.3
    // with bin 0.1 leaves almost 0.1 and is refused.
    for (std::size_t k = 0; k < 2; ++k) {
        // A zero, NaN or infinite bin leaves a NaN remainder and fails here.
        if (std::fmod(start_ft.number_at(k), b) != 0) {
            runtime::raise("heatmap_apply_site_survey06:system",
                           "Unexpected start_ft: expected a multiple of bin_ft; observed " +
                               bridge::variable_disp(start_ft) + " with bin_ft = " + bridge::variable_disp(bin_ft));
        }
    }
    if (!numeric_of(tx, 1, 1)) fail(7, "Unexpected heatmap_tx_power_dbm: expected 1x1 numeric; observed ", tx);
    // A NaN or infinite map power would make every correction NaN or infinite,
    // which the clamp then hides as an all -128 or all -1 map.
    if (!std::isfinite(tx.scalar_value())) {
        fail(12, "Unexpected heatmap_tx_power_dbm: expected a finite 1x1 numeric; observed ", tx);
    }
    if (!numeric_of(ap_xyz_ft, 1, 3)) fail(8, "Unexpected ap_xyz_ft: expected 1x3 numeric; observed ", ap_xyz_ft);
    if (!numeric_2d(table) || table.cols() != 7) {
        fail(9, "Unexpected client_xyz_txp_rssi_count_prop: expected Nx7 numeric; observed ", table);
    }
    // A NaN or infinite power, RSSI or proportion would turn into a NaN
    // correction that the clamp then hides as -128 dBm.
    const std::size_t n = table.rows();
    // These are 0-based columns in column-major storage: with n = 2 rows, the RSSI of the second
    // row is element 1 + 2 * 4 = 9. Positions and counts are not tested, because a NaN in x, y or
    // the count just makes the row unusable later.
    for (std::size_t c : {3u, 4u, 6u}) {
        for (std::size_t r = 0; r < n; ++r) {
            if (!std::isfinite(table.number_at(r + n * c))) {
                fail(9,
                     "Unexpected client_xyz_txp_rssi_count_prop: expected Nx7 numeric with finite transmit power, "
                     "RSSI and proportion; observed ",
                     table);
            }
        }
    }
    if (!numeric_of(flag, 1, 1)) {
        fail(10, "Unexpected is_heatmap_with_exclusion: expected 1x1 numeric; observed ", flag);
    }
}

// Writes entry k (1-based) of heatmap_params, growing it with zeros as needed.
void set_param(Value& params, std::size_t k, double v) {
    if (params.numel() < k) {
        const auto old = params.to_doubles();
        std::vector<double> grown(k, 0.0);
        std::copy(old.begin(), old.end(), grown.begin());
        // A row stays a row; other shapes, the empty one included, become a column.
        params = params.rows() == 1 && params.numel() > 0 ? Value::row(grown) : Value::col(grown);
    }
    params.mutable_view<double>()[k - 1] = v;
}

// 0-based bin of a position given as (x - start) / bin, within 0..n-1 (n > 0).
// A NaN quotient (an overflowed difference over an infinite bin, possible only
// with the checks off) goes to the first bin instead of an undefined conversion.
std::size_t bin_of(double quotient, std::size_t n) {
    const double f = std::floor(quotient);
    // The negated test catches NaN too. The upper limit is applied while the value is still a
    // double, so a huge quotient is not converted. With n = 4, 2.7 gives 2, -0.3 gives 0 and 4.0
    // gives 3.
    if (!(f >= 0)) return 0;
    return f >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(f);
}

[[noreturn]] void fail_collinear(const Value& table) {
    runtime::raise("heatmap_apply_site_survey11:system",
                   "Unexpected client_xyz_txp_rssi_count_prop: expected usable measurements that do not all lie "
                   "on one line; observed " +
                       bridge::variable_disp(table));
}

// True when every point lies on one line (or at one position), decided exactly.
bool all_collinear(const std::vector<double>& x, const std::vector<double>& y) {
    // far becomes the first point that differs from point 0 and fixes the line with it. A
    // duplicate in its place would make orient2d zero for every third point and report any set as
    // collinear. At least one point is required.
    std::size_t far = 1;
    while (far < x.size() && x[far] == x[0] && y[far] == y[0]) ++far;
    if (far >= x.size()) return true;
    for (std::size_t k = far + 1; k < x.size(); ++k) {
        if (runtime::orient2d(x[0], y[0], x[far], y[far], x[k], y[k]) != 0) return false;
    }
    return true;
}

}  // namespace

HeatmapApplySiteSurveyResult heatmap_apply_site_survey(const Value& heatmap_in, const Value& start_ft,
                                                       const Value& bin_ft, const Value& heatmap_tx_power_dbm,
                                                       const Value& ap_xyz_ft,
                                                       const Value& client_xyz_txp_rssi_count_prop,
                                                       const Value& is_heatmap_with_exclusion_in,
                                                       const Value& heatmap_params_in) {
    runtime::Frame frame("heatmap_apply_site_survey");
    const Value& table_in = client_xyz_txp_rssi_count_prop;

    // Defaults.
    Value flag = is_heatmap_with_exclusion_in.empty() ? Value::scalar(0) : is_heatmap_with_exclusion_in;
    Value params;
    // Entry k is p[k - 1]: the default record has 1 in entry 6 and the row count in entry 7.
    // Entries 8, 9 and 10 are set further down: marks found, number of usable rows, AP outside the
    // hull of the measurements.
    if (heatmap_params_in.empty()) {
        params = Value::zeros(10, 1);
        auto p = params.mutable_view<double>();
        p[5] = 1;
        p[6] = static_cast<double>(table_in.rows());
    } else {
        params = runtime::to_double(heatmap_params_in);
    }

    if (bridge::input_checking_enabled()) {
        check_inputs(heatmap_in, start_ft, bin_ft, heatmap_tx_power_dbm, ap_xyz_ft, table_in, flag);
    }
    // The table is read through a typed view below; with the checks off a
    // narrow table must fail here rather than be read past its end.
    runtime::require_columns(table_in, 7, "client_xyz_txp_rssi_count_prop");

    Value map = runtime::to_double(heatmap_in);
    const std::size_t nx = map.rows();
    // Dimensions beyond the second are folded into the columns, so 4x3x2 gives ny = 6. An empty
    // map must not reach the division, as nx may be 0; it has no usable measurement and returns
    // early below.
    const std::size_t ny = map.empty() ? (map.ndims() == 2 ? map.cols() : 0) : map.numel() / nx;

    // Mark detection.
    bool with_exclusion = flag.scalar_value() != 0;
    {
        const auto m = map.view<double>();
        // A value of 0 or more is read as a mark, and one such bin turns mark handling on even
        // when the flag is 0.
        if (std::any_of(m.begin(), m.end(), [](double v) { return v >= 0; })) {
            with_exclusion = true;
            set_param(params, 8, 1);
        }
    }

    // Usable measurements: more than one sample, inside the map's rectangle
    // (lower edges in, upper edges out).
    const Value table = runtime::to_double(table_in);
    const auto t = table.view<double>();
    const std::size_t nrows = table.rows();
    const double s1 = start_ft.number_at(0), s2 = start_ft.number_at(1);
    const double b = bin_ft.scalar_value();
    const double x_end = s1 + b * static_cast<double>(nx);
    const double y_end = s2 + b * static_cast<double>(ny);
    std::vector<std::size_t> use;
    for (std::size_t r = 0; r < nrows; ++r) {
        const double x = t(r, 0), y = t(r, 1);
        // NaN fails these comparisons, which drops the row. With start 0, bin 10 and nx = 5, x = 0
        // is in and x = 50 is out.
        if (t(r, 5) > 1 && s1 <= x && x < x_end && s2 <= y && y < y_end) use.push_back(r);
    }
    const std::size_t N = use.size();
    set_param(params, 9, static_cast<double>(N));

    HeatmapApplySiteSurveyResult out;
    // Returning before the marks are taken off hands the map back with its values unchanged; entry
    // 9 already holds the count.
    if (N <= 3) {
        out.heatmap = map;
        out.heatmap_params = params;
        return out;
    }

    auto mv = map.mutable_view<double>();
    std::vector<unsigned char> is_exclusion;
    // Which bins are marked has to be remembered, because a marked 58 becomes -70 and then looks
    // like any other level.
    if (with_exclusion) {
        is_exclusion.resize(mv.size());
        for (std::size_t q = 0; q < mv.size(); ++q) {
            is_exclusion[q] = mv[q] >= 0;
            if (is_exclusion[q]) mv[q] -= 128;
        }
    }

    const double ptx = heatmap_tx_power_dbm.scalar_value();
    const double ax = ap_xyz_ft.number_at(0), ay = ap_xyz_ft.number_at(1);
    std::vector<double> px(N), py(N), corr(N);
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t r = use[k];
        const double x = t(r, 0), y = t(r, 1);
        // Bin of the measurement; rounding may put a point just below the upper
        // edge one bin beyond it, and it then belongs to the last bin.
        const double predicted = mv[nx * bin_of((y - s2) / b, ny) + bin_of((x - s1) / b, nx)];
        // With map power 20, client power 15, RSSI -60, prediction -70 and proportion 0.5 the
        // correction is 0.5 * (5 + 10) = 7.5 dB.
        corr[k] = t(r, 6) * ((ptx - t(r, 3)) + (t(r, 4) - predicted));
        px[k] = x - ax;
        py[k] = y - ay;
    }

    if (all_collinear(px, py)) fail_collinear(table_in);

    // Data points (relative positions and corrections) and the hull polygon.
    std::vector<double> dx = px, dy = py, dv = corr;
    std::vector<double> hx, hy;
    try {
        const auto hull = runtime::convex_hull_2d(px, py);
        bool inside = true;
        // The origin is the AP, since px and py are relative to it. It is inside when it lies to
        // the left of or on every edge, which relies on the hull being listed counter-clockwise;
        // the modulo closes the polygon.
        for (std::size_t k = 0; k < hull.size() && inside; ++k) {
            const std::size_t a = hull[k], c = hull[(k + 1) % hull.size()];
            inside = runtime::orient2d(px[a], py[a], px[c], py[c], 0, 0) >= 0;
        }
        if (inside) {
            for (std::size_t k : hull) {
                hx.push_back(px[k]);
                hy.push_back(py[k]);
            }
        } else {
            // With the AP outside, a ray from it may miss the hull or cross it twice. A ring at
            // half the nearest distance is therefore added around the AP and the hull taken again.
            // Ring points that become vertices are moved out to the mean distance and carry the
            // mean correction.
            set_param(params, 10, 1);
            double dmin = std::numeric_limits<double>::infinity(), dsum = 0, csum = 0;
            for (std::size_t k = 0; k < N; ++k) {
                const double dist = std::sqrt(px[k] * px[k] + py[k] * py[k]);
                dmin = std::fmin(dmin, dist);
                dsum += dist;
                csum += corr[k];
            }
            const double dmean = dsum / static_cast<double>(N);
            const double cmean = csum / static_cast<double>(N);
            std::vector<double> wx = px, wy = py;
            for (int k = 1; k <= kAzimuthNum; ++k) {
                const double th = (static_cast<double>(k - 181) * kPi) / 180;
                wx.push_back((dmin / 2) * std::cos(th));
                wy.push_back((dmin / 2) * std::sin(th));
            }
            const auto whull = runtime::convex_hull_2d(wx, wy);
            std::vector<double> ax_added, ay_added;
            for (std::size_t k : whull) {
                // Indices below N are measurements and the rest are ring points. With N = 5, index
                // 185 is ring entry 181, the direction of 0 degrees.
                if (k < N) {
                    hx.push_back(px[k]);
                    hy.push_back(py[k]);
                } else {
                    const double th = (static_cast<double>(static_cast<int>(k - N) + 1 - 181) * kPi) / 180;
                    ax_added.push_back(dmean * std::cos(th));
                    ay_added.push_back(dmean * std::sin(th));
                }
            }
            // The added vertices join the data points as well, so they take part in the
            // interpolation and the nearest-point search. Appending them after the measurements
            // loses the order around the hull, which the sort by angle below restores.
            for (std::size_t k = 0; k < ax_added.size(); ++k) {
                hx.push_back(ax_added[k]);
                hy.push_back(ay_added[k]);
                dx.push_back(ax_added[k]);
                dy.push_back(ay_added[k]);
                dv.push_back(cmean);
            }
        }
    } catch (const runtime::EngineError& e) {
        if (e.identifier() == runtime::kQhullErrorId) fail_collinear(table_in);
        throw;
    }

    // Linear interpolation inside the data's hull, at the bin centres.
    std::vector<double> xq(nx), yq(ny);
    for (std::size_t i = 0; i < nx; ++i) xq[i] = s1 + (static_cast<double>(i + 1) - 0.5) * b;
    for (std::size_t j = 0; j < ny; ++j) yq[j] = s2 + (static_cast<double>(j + 1) - 0.5) * b;
    std::vector<double> gx(dx.size()), gy(dy.size());
    // Back to map coordinates, which the bin centres use.
    for (std::size_t k = 0; k < dx.size(); ++k) {
        gx[k] = dx[k] + ax;
        gy[k] = dy[k] + ay;
    }
    std::vector<double> interp;
    try {
        interp = runtime::griddata_linear_grid(gx, gy, dv, xq, yq);
    } catch (const runtime::EngineError& e) {
        if (e.identifier() == runtime::kQhullErrorId) fail_collinear(table_in);
        throw;
    }

    // Boundary distance and boundary correction per azimuth.
    const std::size_t nv = hx.size();
    std::vector<double> ang(nv);
    for (std::size_t k = 0; k < nv; ++k) ang[k] = std::atan2(hy[k], hx[k]);
    std::vector<std::size_t> order(nv);
    for (std::size_t k = 0; k < nv; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return ang[a] < ang[c]; });
    // The last vertex is repeated in front, one turn lower, and the first at the end, one turn
    // higher, so every direction has a vertex on both sides. Vertices at -120, 0 and 120 degrees
    // become -240, -120, 0, 120 and 240, and -180 then falls on the edge from 120 to -120.
    std::vector<double> ea(nv + 2), ex(nv + 2), ey(nv + 2);
    ea[0] = ang[order[nv - 1]] - kTwoPi;
    ex[0] = hx[order[nv - 1]];
    ey[0] = hy[order[nv - 1]];
    for (std::size_t k = 0; k < nv; ++k) {
        ea[k + 1] = ang[order[k]];
        ex[k + 1] = hx[order[k]];
        ey[k + 1] = hy[order[k]];
    }
    ea[nv + 1] = ang[order[0]] + kTwoPi;
    ex[nv + 1] = hx[order[0]];
    ey[nv + 1] = hy[order[0]];

    std::vector<double> radial(kAzimuthNum), bcorr(kAzimuthNum);
    for (int k = 1; k <= kAzimuthNum; ++k) {
        const double th = (static_cast<double>(k - 181) * kPi) / 180;
        // Consecutive vertices a and b with angle(a) <= th < angle(b).
        std::size_t r = static_cast<std::size_t>(std::upper_bound(ea.begin(), ea.end(), th) - ea.begin());
        r = std::clamp<std::size_t>(r, 1, nv + 1);
        const double xa = ex[r - 1], ya = ey[r - 1], xb = ex[r], yb = ey[r];
        const double st = std::sin(th), ct = std::cos(th);
        // Distance from the AP along th to the line through a and b. For a = (10, -10), b = (10,
        // 10) and th = 0 it is -200 / -20 = 10.
        const double rad = (xb * ya - xa * yb) / ((xb - xa) * st - (yb - ya) * ct);
        radial[static_cast<std::size_t>(k - 1)] = rad;
        // Correction of the data point nearest to the boundary point; the first wins ties.
        const double bx = rad * ct, by = rad * st;
        std::size_t best = 0;
        // Starting from NaN lets the first real distance win; if none is a number, best stays at
        // point 0.
        double bestd = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t q = 0; q < dx.size(); ++q) {
            const double ddx = dx[q] - bx, ddy = dy[q] - by;
            const double dist = std::sqrt(ddx * ddx + ddy * ddy);
            if (!std::isnan(dist) && (std::isnan(bestd) || dist < bestd)) {
                bestd = dist;
                best = q;
            }
        }
        bcorr[static_cast<std::size_t>(k - 1)] = dv[best];
    }

    // Apply: interpolated corrections inside, faded boundary corrections outside.
    for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i) {
            const std::size_t q = i + nx * j;
            double c = interp[q];
            // NaN marks a bin centre outside the triangulated data, where the boundary correction
            // takes over.
            if (std::isnan(c)) {
                const double ox = xq[i] - ax, oy = yq[j] - ay;
                // The direction is rounded down to a whole degree and mapped to its entry: -179.5
                // gives 1, 0 gives 181, 179.9 gives 360, and 180 gives 361, which wraps to 1.
                double m = std::floor((180 / kPi) * std::atan2(oy, ox)) + 181;
                if (!(m >= 1)) m = 1;
                if (m > 360) m = 1;  // the direction 180 degrees is entry 1
                const std::size_t e = static_cast<std::size_t>(m) - 1;
                const double d = std::sqrt(ox * ox + oy * oy);
                const double r = radial[e];
                // No fade distance where the boundary runs through or behind the AP.
                const double w = r > 0 ? std::fmin(1, std::fmax(0, 1 - (d - r) / r)) : 0;
                c = w * bcorr[e];
            }
            // The upper limit of -1 keeps a corrected level from reaching 0 and being taken for a
            // mark.
            mv[q] = clamp_rssi_dbm(mv[q] + c);
        }
    }
    // After the clamp a level lies in -128..-1, so a marked bin comes out in 0..127 and can still
    // be told apart.
    if (with_exclusion) {
        for (std::size_t q = 0; q < mv.size(); ++q) {
            if (is_exclusion[q]) mv[q] += 128;
        }
    }
    out.heatmap = map;
    out.heatmap_params = params;
    return out;
}

}  // namespace halqon::radio
