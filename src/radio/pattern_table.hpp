// The built-in antenna pattern table.
#pragma once

#include <cstddef>
#include <optional>

#include "runtime/value.hpp"

namespace halqon::radio {

// The table record, newly built from constant data on every call. Fields, in
// order: antenna_name (97x1 cell of texts), band (97x1), is_outdoor (97x1),
// azimuth_angle_rad (361x1, 0..2pi), azimuth_gain_db (361x97, dBi),
// elevation_angle_rad (181x1, -pi/2..pi/2), elevation_gain_db (181x97, dB
// relative to each cut's peak), antenna_number_to_name (102x2 cell: number,
// name). Entry k is row k of the first three fields and column k of the gains.
runtime::Value read_pattern_table();

// The 0-based position of the entry of a table record whose band equals `band`
// and whose name equals `antenna_name` exactly; none when the pair is not in
// the table or the inputs cannot be a band code and a name (a non-scalar
// band, a name that is not a one-row text).
std::optional<std::size_t> pattern_table_find(const runtime::Value& pattern_table, const runtime::Value& band,
                                              const runtime::Value& antenna_name);

// True for a one-row character array: the only form a table name can match.
bool is_antenna_name_text(const runtime::Value& antenna_name);

}  // namespace halqon::radio
