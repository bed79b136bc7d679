/*
 * Turns the log-distance path model both ways: forward, from distance to gain, and backward, from
 * the weakest signal of interest to the range that sets a grid's size. For the grid, the range in
 * each pattern direction gives a box around the AP, which an allowed region may cut back. The box
 * is then rounded to whole bins, shrunk if it is over budget, and checked against the hard limit.
 * Each step works on the result of the one before, so their order matters.
 */
#include "radio/heatmap_grid.hpp"

#include <cmath>
#include <limits>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

void heatmap_get_freespace_loss(std::span<const double> distanceFeet, double slope, double gain_1m_db,
                                std::span<double> loss) {
    // Distances under one metre count as one metre, so loss there equals gain_1m_db. With slope -2
    // and gain -40, 32.8083989501312 ft is 10 m and gives -2 * 10 - 40 = -60. The loss span must
    // be at least as long as distanceFeet.
    for (std::size_t k = 0; k < distanceFeet.size(); ++k) loss[k] = slope * log_distance_db(distanceFeet[k]) + gain_1m_db;
}

Value heatmap_get_freespace_loss(const Value& distanceFeet, const Value& plmodel) {
    const Value d = runtime::to_double(distanceFeet);
    const Value pm = runtime::to_double(plmodel);
    Value out = Value::zeros(runtime::ClassId::Double, d.dims());
    heatmap_get_freespace_loss(d.view<double>().span(), pm.number_at(0), pm.number_at(1),
                               out.mutable_view<double>().span());
    return out;
}

HeatmapGrid heatmap_grid_from_extent(const HeatmapExtentInput& in) {
    HeatmapGrid g;
    const auto& pat = in.azimuth_pattern;
    const std::size_t K = pat.rows();
    if (K > 0 && pat.cols() < 2) {
        runtime::raise(runtime::ids::index, "Unexpected index: azimuth_pattern has " + std::to_string(pat.cols()) +
                                                " columns; expected at least 2");
    }
    // fmin and fmax return the other operand when one is NaN, so the first real point replaces
    // these starting values and a NaN point leaves the box as it was.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Free-space range per direction, and the box holding every one.
    double lo_x = kNaN, lo_y = kNaN, hi_x = kNaN, hi_y = kNaN;
    for (std::size_t k = 0; k < K; ++k) {
        const double gk = pat(k, 1);
        // Solves the path model for the distance at which the signal falls to the cutoff. With 20
        // dBm, gk 0, cutoff -80, one-metre gain -40 and slope -3, the exponent is 60 / 30 = 2, so
        // the range is 100 m, about 328 ft.
        const double perimeter =
            (1 / kMPerFt) * std::pow(10.0, (((in.tx_power_dbm + gk) - in.cutoff_dbm) + in.gain_1m_db) / (-10 * in.slope));
        // Pattern angles are relative to the antenna's reference direction; adding its azimuth
        // turns them into floor-plan angles.
        const double th = pat(k, 0) + in.azimuth_rad;
        const double px = perimeter * std::cos(th);
        const double py = perimeter * std::sin(th);
        lo_x = std::fmin(lo_x, px);
        lo_y = std::fmin(lo_y, py);
        hi_x = std::fmax(hi_x, px);
        hi_y = std::fmax(hi_y, py);
    }
    // Up to here the box is relative to the AP; adding its position moves it into plan
    // coordinates.
    double r[4] = {in.x + lo_x, in.y + lo_y, in.x + hi_x, in.y + hi_y};

    // A location map's extent stays near the allowed region: its bounding box
    // grown on each side by the box's own width and height.
    const Value& poly = in.allowed_region;
    if (!poly.empty()) {
        const Value p = runtime::to_double(poly);
        runtime::require_columns(p, 2, "region_exclusion_outside_xy_ft");
        const auto v = p.view<double>();
        double lo[2] = {kNaN, kNaN}, hi[2] = {kNaN, kNaN};
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < v.rows(); ++i) {
                lo[c] = std::fmin(lo[c], v(i, c));
                hi[c] = std::fmax(hi[c], v(i, c));
            }
        }
        g.clipped = true;
        for (std::size_t c = 0; c < 2; ++c) {
            const double size = hi[c] - lo[c];
            // A region spanning 0 to 100 ft on an axis allows -100 to 200, so a range of -300 to
            // 500 is cut to that.
            r[c] = std::fmax(r[c], lo[c] - size);
            r[c + 2] = std::fmin(r[c + 2], hi[c] + size);
        }
    }
    for (std::size_t c = 0; c < 4; ++c) g.rect_ft[c] = r[c];
    // Tested after the clipping, so an infinite range that a finite region has cut back passes.
    for (double e : r) {
        if (!std::isfinite(e)) {
            runtime::raise("plmodel_compute_heatmap_impl02:system",
                           "Unexpected heatmap_rectangle_xyxy_ft: expected a finite free-space extent from finite "
                           "xyz_ft, azimuth_rad, tx_power_dbm, antenna gains, plmodel and rssi_heatmap_cutoff_dbm; "
                           "observed " + bridge::variable_disp(Value::row({r[0], r[1], r[2], r[3]})));
        }
    }

    // Written as a negated comparison so that NaN fails too.
    if (!(in.bin_num_max > 0)) {
        runtime::raise("plmodel_compute_heatmap_impl03:system",
                       "Unexpected heatmap_bin_num_max: expected a positive number; observed " +
                           bridge::variable_disp(Value::scalar(in.bin_num_max)));
    }
    if (!std::isfinite(in.bin_ft)) {
        runtime::raise("plmodel_compute_heatmap_impl05:system",
                       "Unexpected bin_ft: expected a finite number; observed " +
                           bridge::variable_disp(Value::scalar(in.bin_ft)));
    }
    const double b = in.bin_ft;
    // Edges become absolute bin indices, rounded outward to keep the whole box: with b 10, -23 to
    // 41 ft becomes bins -3 to 5, eight bins from -30 to 50 ft.
    double B[4] = {std::floor(r[0] / b), std::floor(r[1] / b), std::ceil(r[2] / b), std::ceil(r[3] / b)};
    const double numel = (B[2] - B[0]) * (B[3] - B[1]);
    if (numel > in.bin_num_max) {
        const double a1 = in.x / b, a2 = in.y / b;
        // Scaling both axes by the square root of the ratio brings the area down to the budget and
        // keeps the shape. With 200 x 200 bins and a budget of 10000, f is 0.5, and an AP in the
        // middle keeps 50 bins on each side. Rounding is inward this time so that it cannot add
        // bins.
        const double f = std::sqrt(in.bin_num_max / numel);
        const double o[4] = {(B[0] - a1) * f, (B[1] - a2) * f, (B[2] - a1) * f, (B[3] - a2) * f};
        B[0] = std::ceil(a1 + o[0]);
        B[1] = std::ceil(a2 + o[1]);
        B[2] = std::floor(a1 + o[2]);
        B[3] = std::floor(a2 + o[3]);
    }
    // Inward rounding or clipping can make the two edges of an axis meet or cross; this restores
    // one bin.
    B[2] = std::fmax(B[0] + 1, B[2]);
    B[3] = std::fmax(B[1] + 1, B[3]);
    // The start is a whole multiple of the bin size, so grids with equal bins share one lattice
    // wherever their APs stand.
    g.start_ft[0] = B[0] * b;
    g.start_ft[1] = B[1] * b;
    const double nx = B[2] - B[0], ny = B[3] - B[1];
    // Must come before the casts below, since converting a double too large for size_t is
    // undefined. The negation also catches NaN.
    if (!(nx * ny <= kHeatmapBinsMax)) {
        runtime::raise("plmodel_compute_heatmap_impl04:system",
                       "Unexpected heatmap_size: expected at most 67108864 bins; observed " +
                           bridge::variable_disp(Value::row({nx, ny})));
    }
    g.nx = static_cast<std::size_t>(nx);
    g.ny = static_cast<std::size_t>(ny);
    return g;
}

}  // namespace halqon::radio
