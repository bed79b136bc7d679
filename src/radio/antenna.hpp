// The antenna service: the one entry through which the engine asks about
// antennas (known pairs, EIRP toward client directions, gains between clients
// and APs, pattern cuts, antenna numbers).
//
// The first call of the process, whatever its method, loads the built-in
// pattern table and creates the pattern cache. The methods "get_eirp",
// "get_tx_power_g1g2" and "get_pattern" read the cache and store the updated
// one as the process-wide cache only when they succeed; a failed call leaves it
// as it was. Every check always runs (input_checking_enable is not read).
#pragma once

#include <cstddef>
#include <span>

#include "radio/direction_cells.hpp"
#include "runtime/value.hpp"

namespace halqon::radio {

struct AntennaOutputs {
    runtime::Value out1, out2, out3;
};

// The entry in its method form: method_str ("known_idx", "get_eirp",
// "get_tx_power_g1g2", "get_pattern", "get_name_by_idx", "get_idx_by_name")
// and the method's inputs in order (at most 11 in all; those past the
// method's own are ignored);
// nargout results are asked for (at most what the method gives).
AntennaOutputs antenna(const runtime::Value& method_str, std::span<const runtime::Value> inputs,
                       std::size_t nargout = 1);

// Loads the pattern table and creates the cache if this is the process's first
// use, as any method would; loops call it before their items ask for antennas.
void antenna_prepare();

// One call per method: each is the entry with that method text.
namespace antenna_call {

// known_idx: ascending 1-based positions (Nx1) of the queries (band: one per
// row; antenna_name: a cell of names) whose pair is in the table.
runtime::Value known_idx(const runtime::Value& band, const runtime::Value& antenna_name);

// get_eirp: ap_tx_power_dbm plus the gain of one antenna (band, name, tilt
// ap_elevation_rad with all elements equal) toward each client direction;
// power and AP azimuth are scalars or shaped like client_azimuth_rad. A
// non-finite tilt or azimuth, or an elevation outside -pi/2..pi/2, fails with
// "antenna06:system" before any pattern is built.
runtime::Value get_eirp(const runtime::Value& band, const runtime::Value& antenna_name,
                        const runtime::Value& ap_tx_power_dbm, const runtime::Value& ap_azimuth_rad,
                        const runtime::Value& ap_elevation_rad, const runtime::Value& client_azimuth_rad,
                        const runtime::Value& client_elevation_rad);

// get_tx_power_g1g2: Nc x Na power plus AP gain toward the client plus client
// gain back toward the AP; NaN where the AP's and the client's bands differ.
runtime::Value get_tx_power_g1g2(const runtime::Value& band, const runtime::Value& antenna_name,
                                 const runtime::Value& ap_tx_power_dbm, const runtime::Value& ap_azimuth_rad,
                                 const runtime::Value& ap_elevation_rad, const runtime::Value& client_azimuth_rad,
                                 const runtime::Value& client_elevation_rad, const runtime::Value& client_band,
                                 const runtime::Value& client_antenna_name,
                                 const runtime::Value& client_antenna_azimuth_rad,
                                 const runtime::Value& client_antenna_elevation_rad);

struct Pattern {
    runtime::Value azimuth_pattern;            // 361x2: azimuth (rad), gain (dBi)
    runtime::Value elevation_pattern;          // 181x2: elevation (rad), dB relative to its peak of 0
    runtime::Value elevation_azimuth_gain_db;  // the 181x361 pattern (dBi)
};
// get_pattern: the cuts and the full pattern of one antenna at one tilt.
Pattern get_pattern(const runtime::Value& band, const runtime::Value& antenna_name,
                    const runtime::Value& ap_elevation_rad);

struct Name {
    runtime::Value antenna_name;
    runtime::Value band;
};
// get_name_by_idx: the name and band of an antenna number.
Name get_name_by_idx(const runtime::Value& antenna_idx);

// get_idx_by_name: the antenna number (100 + entry) of a band and name.
runtime::Value get_idx_by_name(const runtime::Value& band, const runtime::Value& antenna_name);

// get_eirp for one grid row: a scalar power, AP azimuth and tilt toward n
// client directions, written into eirp_dbm (n values). The same checks, cache
// update and failures as get_eirp, without building values per direction.
void get_eirp_row(const runtime::Value& band, const runtime::Value& antenna_name, double ap_tx_power_dbm,
                  double ap_azimuth_rad, double ap_elevation_rad, std::span<const double> client_azimuth_rad,
                  std::span<const double> client_elevation_rad, std::span<double> eirp_dbm);

// The cell placement of directions from an AP at ap_azimuth_rad, `down` feet
// above the points, on the table's grids (radio/direction_cells.hpp).
DirectionCells direction_cells(double ap_azimuth_rad, double down);

// get_eirp_row toward the points of a grid row seen from the AP: horizontally
// (dx, dy[j]), vertically h[j] = sqrt(dx^2 + dy[j]^2) across and `down` (the
// one `dirs` was made for) below. The same result, checks, cache update and
// failures as get_eirp_row with client azimuths atan2(dy[j], dx) and
// elevations atan2(-down, h[j]).
void get_eirp_row_toward(const runtime::Value& band, const runtime::Value& antenna_name, double ap_tx_power_dbm,
                         double ap_azimuth_rad, double ap_elevation_rad, const DirectionCells& dirs, double dx,
                         std::span<const double> dy, std::span<const double> h, std::span<double> eirp_dbm);

}  // namespace antenna_call

}  // namespace halqon::radio
