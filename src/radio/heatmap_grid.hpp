// The free-space side of one AP's heat map: the log-distance path gain and the
// grid sized from the AP's free-space range.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "runtime/log10.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/value.hpp"

namespace halqon::radio {

// Feet per metre in the path gain (1/0.3048 cut to 15 digits).
inline constexpr double kMetersToFeet = 3.28083989501312;
// Metres per foot in the free-space range: the double product 12 * 0.0254.
inline constexpr double kMPerFt = runtime::kMPerFt;

// 10*log10(max(d / 3.28083989501312, 1)) of a distance d in feet: the part of
// the path gain that the model's slope multiplies.
inline double log_distance_db(double distance_ft) {
    const double m = distance_ft / kMetersToFeet;
    // std::fmax(m, 1.0) (NaN gives 1) and std::log10, without the library calls' overhead.
    return 10 * runtime::log10_as_libm(m > 1.0 ? m : 1.0);
}

// log_distance_db of each d[k], in place, with the bulk log10.
inline void log_distance_db(std::span<double> d) {
    for (double& v : d) {
        const double m = v / kMetersToFeet;
        v = m > 1.0 ? m : 1.0;
    }
    runtime::log10_as_libm(d, d);
    for (double& v : d) v = 10 * v;
}

// Path gain in dB over distances in feet: plmodel(1) * 10*log10(max(d / 3.28083989501312, 1)) + plmodel(2).
runtime::Value heatmap_get_freespace_loss(const runtime::Value& distanceFeet, const runtime::Value& plmodel);
void heatmap_get_freespace_loss(std::span<const double> distanceFeet, double slope, double gain_1m_db,
                                std::span<double> loss);

// What the grid is sized from. azimuth_pattern is K x 2: azimuth from the
// antenna's reference direction (rad) and gain (dBi) of the horizontal cut.
struct HeatmapExtentInput {
    runtime::View<double> azimuth_pattern;
    double x = 0, y = 0;             // AP position, ft
    double azimuth_rad = 0;
    double tx_power_dbm = 0;
    double slope = 0, gain_1m_db = 0;  // the capped path-loss model
    double cutoff_dbm = 0;
    double bin_ft = 1;               // at least 1
    double bin_num_max = 0;          // positive
    runtime::Value allowed_region;   // polygon of a location map's allowed region, or empty
};

struct HeatmapGrid {
    double rect_ft[4] = {0, 0, 0, 0};  // free-space rectangle after any clipping, [xmin ymin xmax ymax]
    bool clipped = false;              // the allowed region clipped the rectangle
    double start_ft[2] = {0, 0};
    std::size_t nx = 1, ny = 1;
};

// Largest grid a heat map may have.
inline constexpr double kHeatmapBinsMax = 67108864;

// Sizes the grid: the rectangle holding the free-space range of every direction,
// clipped to the allowed region grown by its own size, in whole bins rounded
// outward, shrunk about the AP to the bin budget, at least one bin per axis.
// A range that is not finite, a budget that is not positive, an infinite bin or
// a grid beyond kHeatmapBinsMax fails.
HeatmapGrid heatmap_grid_from_extent(const HeatmapExtentInput& in);

}  // namespace halqon::radio
