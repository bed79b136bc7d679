// The full gain pattern of one antenna at one tilt: built from the table's two
// cuts, tilted and smoothed. The costly step behind the pattern cache.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

// The 1-based position (double scalar) of the table entry with this band and
// name; fails with "antenna06:system" when the table has no such pair.
runtime::Value get_antenna_idx(const runtime::Value& pattern_table, const runtime::Value& band,
                               const runtime::Value& antenna_name);

// The finished 181x361 pattern in dBi (rows: elevation -90..+90 deg; columns:
// azimuth 0..360 deg from the reference direction; column 361 repeats column 1)
// of the entry at the exact tilt ap_elevation_rad (a finite double scalar).
// Reads the parameter antenna_is_zero_elevation_pattern.
runtime::Value antenna_smooth(const runtime::Value& pattern_table, const runtime::Value& band,
                              const runtime::Value& antenna_name, const runtime::Value& ap_elevation_rad);

// The pattern turned about the horizontal axis through azimuth 90 deg by the
// tilt (azimuth 0 on the horizon rises to elevation +tilt), resampled onto the
// same grid by nearest neighbour. elevation_rad and azimuth_rad are the grid.
runtime::Value spherical_rotation(const runtime::Value& elevation_azimuth_gain_db,
                                  const runtime::Value& elevation_rad, const runtime::Value& azimuth_rad,
                                  const runtime::Value& ap_elevation_rad);

// The cosine-weighted sum of a pattern in linear power: weights
// cos(pi (-0.5 + (i - 1)/(N - 1))) over its N rows, divided by their mean.
// The _db form takes gains in dB and sums 10^(gain/10).
runtime::Value antenna_get_efficiency_db(const runtime::Value& elevation_azimuth_gain_db);
runtime::Value antenna_get_efficiency(const runtime::Value& elevation_azimuth_gain_lin);

}  // namespace halqon::radio
