// Trimming of a heat map's weak border rows and columns, then down to a bin budget.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

struct HeatmapCropResult {
    runtime::Value startbin;  // 1x2, [0 0] when nothing is left
    runtime::Value MAP;       // the cropped map, or 0x0
};

// Removes border lines whose maximum is below TrimRssiMax and whose mean is
// below TrimRssiAvg, then, while over maxMapSize bins, the border line with the
// weakest maximum. Line statistics come from the whole input map.
HeatmapCropResult heatmap_crop(const runtime::Value& startbin, const runtime::Value& binsz, const runtime::Value& MAP,
                               const runtime::Value& maxMapSize, const runtime::Value& TrimRssiAvg,
                               const runtime::Value& TrimRssiMax);

}  // namespace halqon::radio
