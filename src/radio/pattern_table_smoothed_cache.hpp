// The process's cache of finished antenna patterns: 16 slots keyed by antenna
// name, band and tilt in whole degrees, replaced least recently used first.
// The cache is a value: operations take one and return the updated one, and
// only the antenna service stores it back as the process-wide value.
#pragma once

#include <cstddef>

#include "runtime/value.hpp"

namespace halqon::radio {

inline constexpr std::size_t pattern_cache_max = 16;

// A cache of pattern_cache_max free slots: hash (16x1 cell of empty texts),
// last_used (16x1 zeros, serial day numbers), pattern_smoothed (16x1 cell of
// empty arrays).
runtime::Value pattern_table_smoothed_cache_new();

// The key: the antenna name, "_", the band code and "_", the tilt rounded to
// whole degrees (halves away from zero; -0 written 0), e.g. NAME_1_-15.
runtime::Value antenna_compute_hash(const runtime::Value& band, const runtime::Value& antenna_name,
                                    const runtime::Value& ap_elevation_rad);

struct CacheUpdate {
    runtime::Value pattern_table_smoothed_cache;
    runtime::Value pattern_idx;  // 1-based slot holding the pattern, double scalar
};

// Looks the key up in a copy of the cache; on a miss builds the pattern at the
// exact tilt into the lowest free slot, else into the least recently used one
// (the lowest among equal stamps). The slot's stamp is set to now either way.
// A band and name that are not a pair of the table, or a tilt that is not a
// finite number, fail with "antenna06:system" before any slot is touched.
CacheUpdate pattern_table_smoothed_cache_update(const runtime::Value& pattern_table,
                                                const runtime::Value& pattern_table_smoothed_cache_in,
                                                const runtime::Value& band, const runtime::Value& antenna_name,
                                                const runtime::Value& ap_elevation_rad);

}  // namespace halqon::radio
