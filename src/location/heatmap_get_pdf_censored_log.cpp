/*
 * Evaluates the logarithm of a normal distribution function over a whole heat map by table lookup
 * instead of calling erfc and log per bin. The table is built once into a global slot, and a light
 * view of it, with pointer, start and step, is handed to the inline interpolation helpers of the
 * header. The same view can be made from a caller's own table, which is how the general
 * interpolation works. Inputs are checked before the loops, because the helpers check nothing.
 */
#include "location/heatmap_get_pdf_censored_log.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

constexpr double kFirstZ = -25.6;
constexpr double kStepZ = 0.1;
constexpr double kLastZ = 25.5;
constexpr std::size_t kRows = 512;

// The values of the range first:step:last as the array language forms them:
// the first half counted up from the start, the second half down from the end,
// so both ends are exact.
std::vector<double> colon_range(double first, double step, double last, std::size_t count) {
    std::vector<double> v(count);
    // For 512 points there are 511 intervals, so k runs from 0 to 255 and fills entries 0 to 255
    // and 511 down to 256. An odd point count has a middle entry that both halves reach, and it is
    // set separately.
    const std::size_t n = count - 1;  // intervals
    for (std::size_t k = 0; k <= n / 2; ++k) {
        v[k] = first + static_cast<double>(k) * step;
        v[n - k] = last - static_cast<double>(k) * step;
    }
    if (n % 2 == 0) v[n / 2] = (first + last) / 2;
    return v;
}

Value build_table() {
    const std::vector<double> z = colon_range(kFirstZ, kStepZ, kLastZ, kRows);
    Value table = Value::zeros(kRows, 2);
    auto t = table.mutable_view<double>();
    const double root2 = std::sqrt(2.0);
    for (std::size_t k = 0; k < kRows; ++k) {
        t(k, 0) = z[k];
        // Half of erfc(-z / sqrt 2) is Phi(z), and this form keeps the tiny values of the far
        // lower tail that 1 - erf would round to 0. At z = 0 the entry is sqrt(0.693), about
        // 0.833.
        t(k, 1) = std::sqrt(-std::log(0.5 * std::erfc(-z[k] / root2)));
    }
    return table;
}

CensoredTable table_of(const Value& map_xy) {
    if (!map_xy.is_double() || map_xy.ndims() != 2 || map_xy.cols() != 2 || map_xy.rows() < 2) {
        runtime::raise(runtime::ids::dims, "Unexpected map_xy: expected Nx2 double with N >= 2; observed " +
                                               bridge::variable_disp(map_xy));
    }
    const auto v = map_xy.view<double>();
    const double step = v(1, 0) - v(0, 0);
    // The view points into the storage of map_xy, so that value must outlive it and stay
    // unchanged. Column 2 starts rows() entries in, as storage is column-major.
    return {v.data() + v.rows(), v(0, 0), step, v.rows(), 1 / step};
}

double scalar_number(const Value& v, const char* what) {
    if (!v.is_numeric() || v.numel() != 1) {
        runtime::raise(runtime::ids::dims,
                       std::string("Unexpected ") + what + ": expected one number; observed " + bridge::variable_disp(v));
    }
    return v.number_at(0);
}

}  // namespace

void gaussian_cdf_sqrtlog_table_fill() {
    Value& slot = bridge::global(bridge::Global::gaussian_cdf_sqrtlog_map);
    if (slot.empty()) slot = build_table();
}

CensoredTable gaussian_cdf_sqrtlog_table() {
    gaussian_cdf_sqrtlog_table_fill();
    return table_of(bridge::global(bridge::Global::gaussian_cdf_sqrtlog_map));
}

Value map_interp(const Value& z, const Value& map_xy) {
    const CensoredTable t = table_of(map_xy);
    if (!z.is_double()) {
        runtime::raise(runtime::ids::klass, "Unexpected z: expected double; observed " + bridge::variable_disp(z));
    }
    Value out = Value::zeros(runtime::ClassId::Double, z.dims());
    const auto src = z.view<double>();
    auto dst = out.mutable_view<double>();
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = map_interp_one(src[i], t);
    return out;
}

Value heatmap_get_pdf_censored_log(const Value& heatmap, const Value& rssi_censorship_dbm,
                                   const Value& plmodel_stddev_db) {
    runtime::Frame frame("heatmap_get_pdf_censored_log");
    const CensoredTable t = gaussian_cdf_sqrtlog_table();
    if (!heatmap.is_double()) {
        runtime::raise(runtime::ids::klass,
                       "Unexpected heatmap: expected double; observed " + bridge::variable_disp(heatmap));
    }
    const double level = scalar_number(rssi_censorship_dbm, "rssi_censorship_dbm");
    const double sigma = scalar_number(plmodel_stddev_db, "plmodel_stddev_db");
    Value out = Value::zeros(runtime::ClassId::Double, heatmap.dims());
    const auto src = heatmap.view<double>();
    auto dst = out.mutable_view<double>();
    // With level -90, prediction -84 and sigma 6, z is -1, table position 246, and the result is
    // about -1.841.
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = censored_log_one(src[i], level, sigma, t);
    return out;
}

}  // namespace halqon::location
