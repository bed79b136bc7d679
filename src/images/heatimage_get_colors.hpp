// The older colour tables of display types 0, 1 and 2, and the rate levels of a
// signal-strength heat map measured from the noise floor. Nothing in the
// engine calls them; they are kept for hosts that still do.
#pragma once

#include "runtime/value.hpp"

namespace halqon::images {

struct HeatimageColors {
    runtime::Value mapLimits;    // 1 x 2 [low high]
    runtime::Value mapColormap;  // 256 x 3 double in 0..1
    runtime::Value blankIndex;   // 1 x 1
};

// Types 0, 1 and 2 (compared in this order); any other value, an empty one
// too, gives [0 0], one white row and blank index 0. Checks nothing.
HeatimageColors heatimage_get_colors(const runtime::Value& type);

struct HeatimageRate {
    runtime::Value heatimage_discrete;  // levels 1..32, the heat map's shape
    runtime::Value map_x;               // 32 x 1: 1..32
    runtime::Value map_y;               // 32 x 1: colour index of each level
};

// Levels min(max(round(heatmap + 81), 1), 32) and, per level, the colour of
// the last rate of `type` (2: 6 to 54 Mbit/s, 3: 1 to 11, 4: both) inside
// `range` whose threshold lies below it. Colour indices count up from
// mapLimits(1); types 2 and 4 need as many of them up to mapLimits(2) as they
// have rates, else runtime_dims01:system.
HeatimageRate heatmap_convert_to_heatimage_rate(const runtime::Value& heatmap, const runtime::Value& type,
                                                const runtime::Value& range, const runtime::Value& mapLimits,
                                                const runtime::Value& blankIndex);

}  // namespace halqon::images
