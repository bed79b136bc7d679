/*
 * Predicts the signal level between each pair of APs in a data matrix, as a square matrix with one
 * row and one column per AP. Inputs are checked first, then AP heights are made absolute with the
 * floor heights, and pairwise angles and distances feed the antenna calculation. A final loop adds
 * a log-distance model and a floor loss for pairs in the same band. Floor positions are shared by
 * the height step and the loss lookup, so both depend on the same zero-based indexing.
 */
#include "survey/datamatrix_ap2ap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/point_segment_rectangle.hpp"
#include "radio/antenna.hpp"
#include "radio/heatmap_grid.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_keys.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

// Accepts a row, a column or any empty two-dimensional value, so a 0 x 5 input passes here and its
// length is left to the caller to check. The result refers to the argument itself and lives no
// longer than it does.
const Value& vector_of(const Value& v, const char* name) {
    if (!(v.is_numeric() || v.is_logical())) runtime::detail::raise_class_mismatch(v.class_id(), "numeric");
    if (v.ndims() != 2 || (v.rows() != 1 && v.cols() != 1 && !v.empty())) {
        raise(runtime::ids::dims, std::string("Unexpected ") + name + ": expected a vector; observed " +
                                      v.dims().to_string());
    }
    return v;
}

// Slope and gain at 1 m of one band's model.
std::pair<double, double> model_of(const Value& plmodel_info, const char* band) {
    const Value& m = plmodel_info.field(band);
    if (!(m.is_numeric() || m.is_logical())) runtime::detail::raise_class_mismatch(m.class_id(), "numeric");
    if (m.numel() < 2) {
        raise(runtime::ids::index, std::string("Unexpected plmodel_info.") + band +
                                       ": expected a position from 1 to " + std::to_string(m.numel()) +
                                       "; observed 2");
    }
    return {m.number_at(0), m.number_at(1)};
}

}  // namespace

Value datamatrix_ap2ap_rssi_dbm(const Value& dm, const Value& plmodel_info, const Value& floor_z_ft,
                                const Value& floor_idx, const Value& floor_to_floor_pathloss_db) {
    runtime::Frame frame("datamatrix_ap2ap_rssi_dbm");
    const std::size_t na = dm.field("ap_hash_table").numel();
    const Value& ap_info = dm.field("ap_info");
    const Value& xyz_in = datamatrix_matrix(ap_info, "xyz_ft", na, 3);
    const Value& azimuth = datamatrix_matrix(ap_info, "azimuth_rad", na, 1);
    const Value& elevation = datamatrix_matrix(ap_info, "elevation_rad", na, 1);
    const Value& power = datamatrix_matrix(ap_info, "tx_power_dbm", na, 1);
    const Value& band_v = datamatrix_matrix(ap_info, "band", na, 1);
    const Value& antenna_name = ap_info.field("antenna_name");
    if (antenna_name.numel() != na) {
        raise(runtime::ids::dims, "Unexpected antenna_name: expected " + std::to_string(na) + " texts; observed " +
                                      antenna_name.dims().to_string());
    }
    const Value& z = vector_of(floor_z_ft, "floor_z_ft");
    const Value& fi = vector_of(floor_idx, "floor_idx");
    const Value& loss = vector_of(floor_to_floor_pathloss_db, "floor_to_floor_pathloss_db");
    if (fi.numel() != na) {
        raise(runtime::ids::dims, "Unexpected floor_idx: expected " + std::to_string(na) + " entries; observed " +
                                      fi.dims().to_string());
    }
    // Zero-based from here on: the entries index z directly, and their differences index the loss
    // table.
    const std::vector<std::size_t> floor = runtime::positions_from_value(fi, z.numel());
    const auto [slope_a, gain_a] = model_of(plmodel_info, "a");
    const auto [slope_bg, gain_bg] = model_of(plmodel_info, "bg");
    // Returning here also protects the code below, since minmax_element on an empty range gives
    // end iterators that must not be dereferenced.
    if (na == 0) return Value::zeros(0, 0);

    // Floor separations beyond the loss table fail before any work.
    const auto [lo, hi] = std::minmax_element(floor.begin(), floor.end());
    // The widest gap between two APs bounds the gap of each pair, so one test covers the lookups
    // in the loop. With floors 0 and 3 and a table of 3 losses, 3 >= 3 raises and reports position
    // 4. The test also counts pairs whose bands differ.
    if (*hi - *lo >= loss.numel()) {
        raise(runtime::ids::index, "Unexpected floor_to_floor_pathloss_db: expected a position from 1 to " +
                                       std::to_string(loss.numel()) + "; observed " + std::to_string(*hi - *lo + 1));
    }

    std::vector<double> xyz(xyz_in.view<double>().begin(), xyz_in.view<double>().end());
    // Heights are the third column, which starts at 2 * na. Adding each AP's floor height puts APs
    // of different floors in one coordinate system before distances are taken.
    for (std::size_t a = 0; a < na; ++a) xyz[a + 2 * na] += z.number_at(floor[a]);
    const Value ap_xyz = Value::from_vector(Dims(na, 3), std::move(xyz));
    // The same points are used on both sides, so the diagonal pairs each AP with itself.
    const geometry::GetAngleDistancesResult g = geometry::get_angle_distances(ap_xyz, ap_xyz);
    const Value tx_g1g2 = radio::antenna_call::get_tx_power_g1g2(band_v, antenna_name, power, azimuth, elevation,
                                                                 g.azimuth_rad, g.elevation_rad, band_v, antenna_name,
                                                                 azimuth, elevation);
    const auto tx = tx_g1g2.view<double>();
    const auto dist = g.distance_ft.view<double>();
    const auto band = band_v.view<double>();
    if (tx.size() != na * na || dist.size() != na * na) raise(runtime::ids::dims, "Unexpected AP pair matrices");

    // NaN marks pairs without a prediction: the loop skips those whose bands differ or are neither
    // 0 nor 1.
    std::vector<double> rssi(na * na, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t t = 0; t < na; ++t) {
        for (std::size_t r = 0; r < na; ++r) {
            const bool both_a = band[r] == 0 && band[t] == 0, both_bg = band[r] == 1 && band[t] == 1;
            if (!both_a && !both_bg) continue;
            const std::size_t e = r + t * na;
            // Distances under 1 m count as 1 m, which gives 0 here. Without the floor, an AP
            // paired with itself would take the logarithm of 0 and yield minus infinity.
            const double ten_log10_distance_m = 10 * std::log10(std::max(radio::kMPerFt * dist[e], 1.0));
            // The positions are unsigned, so the smaller is subtracted from the larger; the other
            // way round would wrap to a huge index.
            const std::size_t separation = floor[r] > floor[t] ? floor[r] - floor[t] : floor[t] - floor[r];
            const double floor_loss = loss.number_at(separation);
            const double slope = both_a ? slope_a : slope_bg, gain = both_a ? gain_a : gain_bg;
            // The slope is added, so a signal that fades with distance needs a negative one. With
            // tx 20, slope -3, 100 m (20), gain -40 and floor loss 15, the result is 20 - 60 - 40
            // - 15 = -95.
            rssi[e] = tx[e] + slope * ten_log10_distance_m + gain - floor_loss;
        }
    }
    return Value::from_vector(Dims(na, na), std::move(rssi));
}

}  // namespace halqon::survey
