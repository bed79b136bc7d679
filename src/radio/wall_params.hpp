// The wall material table, the loss of one wall type and the clean-up of a
// floor's wall matrix (x1, x2, y1, y2, type per row).
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

// The 7x8 cell table: name, colour, two stored values, loss at or below 3 GHz,
// loss above 3 GHz, two stored values. A fresh value on every call.
runtime::Value wall_get_params();
// Stores wall_get_params() as the process-wide material table. Inside an item
// of a parallel loop it does nothing: the loop stored it before its items ran.
void wall_params_store();

// Loss in dB of one wall of type wallNum at freq GHz, read from the process-wide
// globalRfProperties; 10 dB while that is empty and for types outside 1..7.
double wall_get_transmission(double wallNum, double freq);

// Height of a wall type. The table has no height column, so this is the 10 of
// the fallback for every type.
double wall_get_height(double wallNum);

struct WallValidateResult {
    runtime::Value wall;                  // N x 5 double, 0 x 5 when nothing is left
    double wall_is_too_many_heavy = 0;    // 1 when more than 50 heavy walls dropped the floor's walls
};

// Drops zero-length walls and, with keep_heavy_walls_only set (non-empty, all
// non-zero), every wall but the heavy ones (type 1), or all walls when there are
// more than 50 heavy ones.
WallValidateResult wall_validate(const runtime::Value& wall_in, const runtime::Value& keep_heavy_walls_only);

// Largest number of heavy walls a floor may have for location work.
inline constexpr std::size_t kHeavyWallMax = 50;

}  // namespace halqon::radio
