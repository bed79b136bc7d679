#include "radio/plmodel_compute_heatmap_impl.hpp"

#include <cmath>
#include <vector>

#include "bridge/globals.hpp"
#include "geometry/heatmap_apply_rails_and_regions_info.hpp"
#include "radio/antenna.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "radio/heatmap_apply_site_survey.hpp"
#include "radio/heatmap_clamp.hpp"
#include "radio/heatmap_crop.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

constexpr double kClientHeightFt = 3;
constexpr double kUnknownStddevDb = 7;
constexpr double kSlopeMax = -0.5;
constexpr double kTrimMarginDb = 4;

bool flag_set(const Value& v) { return !v.empty() && v.scalar_value() != 0; }

bool antenna_is_known(const Value& band, const Value& antenna_name) {
    return !antenna_call::known_idx(band, Value::cell_col({antenna_name})).empty();
}

// The measurement table of the AP's column of the data matrix: client x, y, z,
// client power, RSSI at the AP, count, proportion 1.
Value measurement_table(const Value& datamatrix_ap, std::size_t nc) {
    const Value xyz = runtime::to_double(datamatrix_ap.field("client_info").field("xyz_ft"));
    const Value& link = datamatrix_ap.field("link_info");
    const Value txp = runtime::to_double(link.field("client_tx_power_dbm"));
    const Value rssi = runtime::to_double(link.field("ap_rssi_dbm"));
    const Value count = runtime::to_double(link.field("count"));
    // Positions are read as rows of three: a column of 3*nc values would put
    // y and z past its end.
    const std::size_t xyz_cols = xyz.rows() ? xyz.numel() / xyz.rows() : 0;
    if (xyz.rows() < nc || xyz_cols < 3 || txp.numel() < nc || rssi.numel() < nc || count.numel() < nc) {
        runtime::raise(runtime::ids::dims, "Unexpected datamatrix_ap: expected one client position, power, RSSI "
                                           "and count per row of client_hash_table");
    }
    const auto x = xyz.view<double>();
    std::vector<double> cm(nc * 7);
    for (std::size_t r = 0; r < nc; ++r) {
        cm[r] = x(r, 0);
        cm[r + nc] = x(r, 1);
        cm[r + 2 * nc] = x(r, 2);
        cm[r + 3 * nc] = txp.number_at(r);
        cm[r + 4 * nc] = rssi.number_at(r);
        cm[r + 5 * nc] = count.number_at(r);
        cm[r + 6 * nc] = 1;
    }
    return Value::matrix(nc, 7, cm);
}

}  // namespace

PlmodelComputeHeatmapResult plmodel_compute_heatmap_impl(const Value& plmodel_in, const Value& ap_info,
                                                         const Value& bin_ft_in, const Value& rssi_heatmap_cutoff_dbm,
                                                         const Value& heatmap_bin_num_max,
                                                         const Value& floorplan_info,
                                                         const Value& is_heatmap_location,
                                                         const Value& is_heatmap_site_survey,
                                                         const Value& datamatrix_ap) {
    runtime::Frame frame("plmodel_compute_heatmap_impl");
    PlmodelComputeHeatmapResult out;

    // Preparation.
    const Value plm = runtime::to_double(plmodel_in);
    const double slope = std::fmin(plm.number_at(0), kSlopeMax);
    const double gain_1m = plm.number_at(1);
    const double b = std::fmax(bin_ft_in.scalar_value(), 1.0);
    out.bin_ft = Value::scalar(b);
    Value params = Value::zeros(10, 1);
    auto p = params.mutable_view<double>();

    const Value& xyz_v = ap_info.field("xyz_ft");
    const double x = xyz_v.number_at(0), y = xyz_v.number_at(1), z = xyz_v.number_at(2);
    const Value& band = ap_info.field("band");
    const Value& antenna_name = ap_info.field("antenna_name");
    const Value& azimuth = ap_info.field("azimuth_rad");
    const Value& elevation = ap_info.field("elevation_rad");
    const Value& tx_power = ap_info.field("tx_power_dbm");

    if (!antenna_is_known(band, antenna_name)) {
        p[0] = 1;
        out.start_ft = Value::row({b * std::round(x / b), b * std::round(y / b)});
        out.heatmap = Value();
        out.plmodel_stddev_db = Value::scalar(kUnknownStddevDb);
        out.heatmap_params = params;
        return out;
    }
    double freq = 5.1;
    if (band.scalar_value() != 0) {
        freq = 2.4;
        p[1] = 1;
    }
    out.plmodel_stddev_db = Value::scalar(plm.number_at(2));
    const double cutoff = rssi_heatmap_cutoff_dbm.scalar_value();
    const double trim_cutoff = cutoff - kTrimMarginDb;
    const double vantage = z - kClientHeightFt;
    bridge::global(bridge::Global::globalRfProperties) = wall_get_params();
    const Value azimuth_pattern = antenna_call::get_pattern(band, antenna_name, elevation).azimuth_pattern;

    // Grid from the free-space extent, clipped for a location map.
    const bool location = flag_set(is_heatmap_location);
    const Value floor_id = ap_info.field("floor_id");
    Value rails_and_regions_info;
    HeatmapExtentInput ext;
    ext.azimuth_pattern = azimuth_pattern.view<double>();
    ext.x = x;
    ext.y = y;
    ext.azimuth_rad = azimuth.scalar_value();
    ext.tx_power_dbm = tx_power.scalar_value();
    ext.slope = slope;
    ext.gain_1m_db = gain_1m;
    ext.cutoff_dbm = cutoff;
    ext.bin_ft = b;
    ext.bin_num_max = heatmap_bin_num_max.scalar_value();
    if (location) {
        p[2] = 1;
        rails_and_regions_info = floorplan_info_get_rails_and_regions_info(floorplan_info, floor_id);
        const Value* allowed = rails_and_regions_info.is_struct()
                                   ? rails_and_regions_info.find_field("region_exclusion_outside_xy_ft")
                                   : nullptr;
        if (allowed) ext.allowed_region = *allowed;
    }
    const HeatmapGrid grid = heatmap_grid_from_extent(ext);
    if (grid.clipped) p[3] = 1;
    const std::size_t nx = grid.nx, ny = grid.ny;
    const double s1 = grid.start_ft[0], s2 = grid.start_ft[1];

    // Walls, prepared once for the AP.
    const Value wall = floorplan_info_get_wall(floorplan_info, floor_id, is_heatmap_location);
    WallPrep prep;
    const bool with_walls = !wall.empty();
    if (with_walls) {
        p[4] = static_cast<double>(wall.numel());
        prep = wall_init(wall, x, y, freq);
    }
    WallRowLoss row_loss(prep);

    // Values, row by row: wall shadow, EIRP toward each bin centre, path gain.
    Value heatmap = Value::zeros(nx, ny);
    auto hm = heatmap.mutable_view<double>();
    std::vector<double> Y(ny), shadow(ny, 0.0), h2(ny), h(ny), los(ny), loss(ny);
    for (std::size_t j = 0; j < ny; ++j) Y[j] = (s2 - b / 2) + static_cast<double>(j + 1) * b;
    std::vector<double> az(ny), el(ny), tx(ny);
    const double tx_dbm = tx_power.scalar_value(), ap_az = azimuth.scalar_value(), ap_el = elevation.scalar_value();
    const double vantage2 = vantage * vantage;
    for (std::size_t i = 0; i < nx; ++i) {
        const double X = (s1 - b / 2) + static_cast<double>(i + 1) * b;
        if (with_walls) row_loss(X, Y, shadow);
        const double dx = X - x;
        for (std::size_t j = 0; j < ny; ++j) {
            const double dy = Y[j] - y;
            h2[j] = dx * dx + dy * dy;
            h[j] = std::sqrt(h2[j]);
            az[j] = std::atan2(dy, dx);
            el[j] = std::atan2(-vantage, h[j]);
        }
        antenna_call::get_eirp_row(band, antenna_name, tx_dbm, ap_az, ap_el, az, el, tx);
        for (std::size_t j = 0; j < ny; ++j) los[j] = std::sqrt(h2[j] + vantage2);
        heatmap_get_freespace_loss(los, slope, gain_1m, loss);
        for (std::size_t j = 0; j < ny; ++j) {
            const double v = (shadow[j] + tx[j]) + loss[j];
            hm(i, j) = clamp_rssi_dbm(v);
        }
    }

    // Site-survey correction.
    Value start_ft = Value::row({s1, s2});
    if (flag_set(is_heatmap_site_survey)) {
        p[5] = is_heatmap_site_survey.scalar_value();
        // An AP without a column in the data matrix has no measurements.
        const std::size_t nc = datamatrix_ap.empty() ? 0 : datamatrix_ap.field("client_hash_table").rows();
        if (nc > 0) {
            const Value table = measurement_table(datamatrix_ap, nc);
            p[6] = static_cast<double>(nc);
            const Value& dm_ap = datamatrix_ap.field("ap_info");
            auto r = heatmap_apply_site_survey(heatmap, start_ft, out.bin_ft, dm_ap.field("tx_power_dbm"),
                                               dm_ap.field("xyz_ft"), table, Value(), params);
            heatmap = std::move(r.heatmap);
            params = std::move(r.heatmap_params);
        }
    }

    // Crop, then a location map's marks.
    auto cropped = heatmap_crop(start_ft, out.bin_ft, heatmap, heatmap_bin_num_max, Value::scalar(trim_cutoff),
                                Value::scalar(cutoff));
    out.start_ft = std::move(cropped.startbin);
    out.heatmap = std::move(cropped.MAP);
    if (location) {
        out.heatmap = geometry::heatmap_apply_rails_and_regions_info(out.heatmap, out.start_ft, out.bin_ft,
                                                                     rails_and_regions_info);
    }
    out.heatmap_params = params;
    return out;
}

}  // namespace halqon::radio
