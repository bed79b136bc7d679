// The operations behind the methods of the antenna service, on a table and a
// cache handed in as values. Those that read the cache return the updated cache
// first; only the service's entry (antenna.hpp) stores it as the process-wide
// cache, and only after the operation has returned.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::radio {

// Ascending 1-based positions (a column) of the queries whose band (element i
// of `band`, one query per row of it) and name (element i of the cell
// antenna_name) are a pair of the table. Unknown pairs are left out.
runtime::Value antenna_known_idx(const runtime::Value& pattern_table, const runtime::Value& band,
                                 const runtime::Value& antenna_name);

struct GainLookup {
    runtime::Value pattern_table_smoothed_cache;
    runtime::Value elevation_azimuth_gain_db;  // shaped like client_azimuth_rad
};
// The gain of one antenna at one tilt (ap_elevation_rad: all elements equal)
// toward each client direction, element by element.
GainLookup antenna_get_elevation_azimuth_gain_db(const runtime::Value& pattern_table,
                                                 const runtime::Value& pattern_table_smoothed_cache_in,
                                                 const runtime::Value& band, const runtime::Value& antenna_name,
                                                 const runtime::Value& ap_azimuth_rad,
                                                 const runtime::Value& ap_elevation_rad,
                                                 const runtime::Value& client_azimuth_rad,
                                                 const runtime::Value& client_elevation_rad);

struct EirpLookup {
    runtime::Value pattern_table_smoothed_cache;
    runtime::Value eirp_dbm;  // power plus gain, shaped like client_azimuth_rad
};
EirpLookup antenna_get_eirp(const runtime::Value& pattern_table, const runtime::Value& pattern_table_smoothed_cache_in,
                            const runtime::Value& band, const runtime::Value& antenna_name,
                            const runtime::Value& ap_tx_power_dbm, const runtime::Value& ap_azimuth_rad,
                            const runtime::Value& ap_elevation_rad, const runtime::Value& client_azimuth_rad,
                            const runtime::Value& client_elevation_rad);

struct TxPowerG1G2Lookup {
    runtime::Value pattern_table_smoothed_cache;
    runtime::Value tx_power_g1g2_dbm;  // Nc x Na; NaN where the bands differ
};
TxPowerG1G2Lookup antenna_get_tx_power_g1g2(
    const runtime::Value& pattern_table, const runtime::Value& pattern_table_smoothed_cache_in,
    const runtime::Value& band, const runtime::Value& antenna_name, const runtime::Value& ap_tx_power_dbm,
    const runtime::Value& ap_azimuth_rad, const runtime::Value& ap_elevation_rad,
    const runtime::Value& client_azimuth_rad, const runtime::Value& client_elevation_rad,
    const runtime::Value& client_band, const runtime::Value& client_antenna_name,
    const runtime::Value& client_antenna_azimuth_rad, const runtime::Value& client_antenna_elevation_rad);

struct PatternLookup {
    runtime::Value pattern_table_smoothed_cache;
    runtime::Value azimuth_pattern;            // 361x2: azimuth, dBi at the horizon (plus the excess)
    runtime::Value elevation_pattern;          // 181x2: elevation, dB relative to the cut's peak
    runtime::Value elevation_azimuth_gain_db;  // the 181x361 pattern
};
PatternLookup antenna_get_pattern(const runtime::Value& pattern_table,
                                  const runtime::Value& pattern_table_smoothed_cache_in, const runtime::Value& band,
                                  const runtime::Value& antenna_name, const runtime::Value& ap_elevation_rad);

struct NameByIdx {
    runtime::Value band;
    runtime::Value antenna_name;
};
NameByIdx antenna_get_name_by_idx(const runtime::Value& pattern_table, const runtime::Value& antenna_idx);

runtime::Value antenna_get_idx_by_name(const runtime::Value& pattern_table, const runtime::Value& band,
                                       const runtime::Value& antenna_name);

// Typed core of the gain lookup: gains[i] = pattern(row of client_elevation_rad[i],
// column of client_azimuth_rad[i] - ap_azimuth_rad[i or 0]); ap_azimuth_rad
// holds one value or one per direction. Raises for a direction whose row or
// column falls outside the pattern.
void antenna_pattern_gains(const runtime::Value& pattern, std::span<const double> ap_azimuth_rad,
                           std::span<const double> client_azimuth_rad, std::span<const double> client_elevation_rad,
                           std::span<double> gains);

}  // namespace halqon::radio
