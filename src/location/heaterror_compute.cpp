/*
 * Scores grid bins by how far predicted RSSIs lie from measured ones, then picks one bin from the
 * resulting surface. Errors are squared, weighted per AP by measured strength, summed over the
 * layers, divided by the total weight and rooted. The surface is meant to be passed on to the
 * minimum search, which gathers the bins tied for the least value and settles on the tied bin
 * nearest their median position. Surfaces are column-major, and NaN marks bins without a usable
 * error.
 */
#include "location/heaterror_compute.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::location {

using runtime::Dims;
using runtime::Value;

namespace {

constexpr double kExponent = 2.8;
constexpr double kUnityDbm = -60;

double error_weight(double rssi_dbm) {
    const double e = std::pow(10.0, 1 / (10 * kExponent));
    return std::pow(e, rssi_dbm - kUnityDbm);
}

// Takes its list by value because it sorts it. The list must not be empty, since n = 0 would index
// before the start; the caller returns early when no bin matched.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

Value heatmap_get_error_weight(const Value& rssi) {
    std::vector<double> w = rssi.to_doubles();
    for (double& x : w) x = error_weight(x);
    return Value::from_vector<double>(rssi.dims(), std::move(w));
}

Value heaterror_compute(const Value& ap_rssi_dbm, const Value& VectorData) {
    runtime::Frame frame("heaterror_compute");
    const std::size_t n = ap_rssi_dbm.rows();
    const std::size_t x = VectorData.dims()[0], y = VectorData.dims()[1];
    const std::size_t bins = x * y;
    if (ap_rssi_dbm.numel() < n || ap_rssi_dbm.is_struct() || ap_rssi_dbm.is_cell()) {
        runtime::raise(runtime::ids::index, "Unexpected ap_rssi_dbm: expected a column of RSSIs; observed " +
                                                bridge::variable_disp(ap_rssi_dbm));
    }
    // Whole layers are counted by integer division, so 600 values on a 10 x 20 grid make 3 layers.
    // The max avoids dividing by zero on an empty grid, which then passes only when n is 0.
    if (VectorData.is_struct() || VectorData.is_cell() || VectorData.numel() / std::max<std::size_t>(bins, 1) < n ||
        (bins == 0 && VectorData.numel() != 0)) {
        runtime::raise(runtime::ids::index, "Unexpected VectorData: expected " + std::to_string(n) +
                                                " layers; observed " + bridge::variable_disp(VectorData));
    }
    std::vector<double> sum(bins, 0.0);
    double total_weight = 0;
    if (bins > 0) {
        const Value layers = runtime::to_double(VectorData);  // shared when already double
        for (std::size_t i = 0; i < n; ++i) {
            const double r = ap_rssi_dbm.number_at(i);
            const double w = error_weight(r);
            const double* layer = layers.view<double>().data() + i * bins;
            for (std::size_t b = 0; b < bins; ++b) {
                const double d = layer[b] - r;
                sum[b] += w * (d * d);
            }
            total_weight += w;
        }
    }
    // Without APs the total weight is 0 and 0/0 leaves NaN in the bins. One NaN RSSI also turns
    // the total, and so the whole surface, to NaN.
    for (double& s : sum) s = std::sqrt(s / total_weight);
    return Value::from_vector<double>(Dims(x, y), std::move(sum));
}

HeaterrorFindMinResult heaterror_find_min(const Value& Errs) {
    runtime::Frame frame("heaterror_find_min");
    if (Errs.is_struct() || Errs.is_cell()) {
        runtime::raise(runtime::ids::klass, "Unexpected Errs: expected a numeric surface; observed " +
                                                bridge::variable_disp(Errs));
    }
    const std::size_t n = Errs.numel();
    if (n == 0) return {Value(), Value::zeros(0, 2)};
    const Value errs = runtime::to_double(Errs);
    const double* e = errs.view<double>().data();
    double err_min = std::nan("");
    // fmin returns the other operand when one is NaN, so starting from NaN yields the least real
    // value, or NaN if there is none.
    for (std::size_t b = 0; b < n; ++b) err_min = std::fmin(err_min, e[b]);

    const std::size_t rows = Errs.rows();
    std::vector<double> r, c;
    for (std::size_t b = 0; b < n; ++b) {
        if (e[b] == err_min) {
            // With 4 rows, b = 6 gives row 3 and column 2, both 1-based.
            r.push_back(static_cast<double>(b % rows + 1));
            c.push_back(static_cast<double>(b / rows + 1));
        }
    }
    if (r.empty()) return {Value::scalar(err_min), Value::zeros(0, 2)};
    // The median point need not itself be a tied bin. Ties in rows 1 and 2 of one column give row
    // 1.5, equally far from both, and the strict comparison below keeps the first.
    const double row_center_idx = median(r), col_center_idx = median(c);
    std::size_t center_idx = 0;
    double best = std::nan("");
    for (std::size_t k = 0; k < r.size(); ++k) {
        const double dr = r[k] - row_center_idx, dc = c[k] - col_center_idx;
        const double dist_sqr = dr * dr + dc * dc;
        if (std::isnan(best) || dist_sqr < best) {
            best = dist_sqr;
            center_idx = k;
        }
    }
    return {Value::scalar(err_min), Value::row({r[center_idx], c[center_idx]})};
}

}  // namespace halqon::location
