/*
 * Evaluates one AP-to-client link point by point instead of over a grid. The two positions give
 * the horizontal distance, the bearing and the elevation angle. A loop over the walls then adds up
 * the loss and the count of those the link crosses in plan view. The antenna service turns the
 * angles into an EIRP toward the client. With a path-loss model these parts are summed into an
 * RSSI; without one the 3-D distance takes its place.
 */
#include "radio/heatmap_get_params_at_one_pt.hpp"

#include <cmath>

#include "bridge/globals.hpp"
#include "radio/antenna.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::radio {

using runtime::Value;

HeatmapParamsAtOnePt heatmap_get_params_at_one_pt(const Value& ap_info, const Value& client_xyz_ft, const Value& wall,
                                                  const Value& plmodel) {
    runtime::Frame frame("heatmap_get_params_at_one_pt");
    const bool distance_mode = plmodel.empty();
    const Value& ap_xyz = ap_info.field("xyz_ft");
    const double ax = ap_xyz.number_at(0), ay = ap_xyz.number_at(1), h_ap = ap_xyz.number_at(2);
    const double sx = client_xyz_ft.number_at(0), sy = client_xyz_ft.number_at(1), h_cl = client_xyz_ft.number_at(2);
    const Value& band = ap_info.field("band");
    const Value& azimuth = ap_info.field("azimuth_rad");

    const double v = h_ap - h_cl;
    wall_params_store();
    const double dx = sx - ax, dy = sy - ay;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double az = std::atan2(dy, dx);
    // Negative when the client is below the AP: with h_ap 10, h_cl 4 and r 6, v is 6 and the angle
    // is atan2(-6, 6), or -pi/4.
    const double elangle = std::atan2(-v, r);

    double shadow = 0, num_walls = 0;
    double info[6] = {0, 0, 0, 0, 0, 0};
    if (!wall.empty()) {
        const Value w = runtime::to_double(wall);
        const std::size_t n = w.rows();
        // The emptiness test above keeps n from being zero in this division, which yields the
        // column count.
        if (w.numel() / n < 5) {
            runtime::raise(runtime::ids::index, "Unexpected wall: expected columns x1, x2, y1, y2 and type; observed " +
                                                    w.dims().to_string());
        }
        const auto wv = w.view<double>();
        const double freq = band.scalar_value() == 0 ? 5 : 2;
        const Value pn_value = wall_build_pn(w);
        const auto pn = pn_value.view<double>();
        // (px, py) is the link direction turned by 90 degrees, so px * X + py * Y - q is zero on
        // the line through AP and client and changes sign across it.
        const double px = -(sy - ay), py = sx - ax;
        const double q = px * ax + py * ay;
        for (std::size_t k = 0; k < n; ++k) {
            const double type = wv(k, 4);
            const double loss = wall_get_transmission(type, freq);
            const double nx = pn(k, 0), ny = pn(k, 1), d = pn(k, 2);
            const double tap = (nx * ax + ny * ay) - d;
            const double pdgs = (nx * sx + ny * sy) - d;
            const double pdg1 = (px * wv(k, 0) + py * wv(k, 2)) - q;
            const double pdg2 = (px * wv(k, 1) + py * wv(k, 3)) - q;
            // A wall counts only if AP and client lie strictly on opposite sides of it and its two
            // ends lie strictly on opposite sides of the link. A link that just touches an end
            // gives a zero product and is skipped, as is a NaN, which is why the tests are
            // negated.
            if (!(tap * pdgs < 0) || !(pdg1 * pdg2 < 0)) continue;
            shadow -= loss;
            num_walls += 1;
            // Histogram over the centres 0..6, class 0 dropped.
            if (type >= 5.5) {
                info[5] += 1;
            } else if (type >= 0.5) {
                // Rounds to the nearest class: type 2.4 gives floor(2.9) = 2 and lands in info[1].
                // A type below 0.5 still adds to the loss and to num_walls, but to no class.
                info[static_cast<int>(std::floor(type + 0.5)) - 1] += 1;
            }
        }
    }

    const double D = std::sqrt(r * r + v * v);
    const double txpwr = antenna_call::get_eirp(band, ap_info.field("antenna_name"), ap_info.field("tx_power_dbm"),
                                                azimuth, ap_info.field("elevation_rad"), Value::scalar(az),
                                                Value::scalar(elangle))
                             .scalar_value();
    // Wraps the difference into one turn: az of -pi/2 with an azimuth of 0 becomes 3 pi/2.
    const double azangle = runtime::mod_floored(az - azimuth.scalar_value(), 6.283185307179586);

    HeatmapParamsAtOnePt out;
    if (distance_mode) {
        out.out1 = Value::scalar(D);
    } else {
        const Value plm = runtime::to_double(plmodel);
        double g = 0;
        heatmap_get_freespace_loss(std::span<const double>(&D, 1), plm.number_at(0), plm.number_at(1),
                                   std::span<double>(&g, 1));
        // shadow already carries its minus sign, so it is added here, not subtracted.
        out.out1 = Value::scalar((txpwr + g) + shadow);
    }
    out.txpwr = Value::scalar(txpwr);
    out.azangle = Value::scalar(azangle);
    out.elangle = Value::scalar(elangle);
    out.shadow = Value::scalar(shadow);
    out.numWalls = Value::scalar(num_walls);
    out.WallInfo = Value::row(std::span<const double>(info, 6));
    return out;
}

}  // namespace halqon::radio
