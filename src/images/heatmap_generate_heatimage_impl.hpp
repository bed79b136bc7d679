// The heat image: one heat map coloured by display type and written as an
// indexed-colour image file.
#pragma once

#include "runtime/value.hpp"

namespace halqon::images {

struct HeatimageResult {
    runtime::Value heatimage;           // uint8, y bins x x bins (the transposed heat map)
    runtime::Value heatimage_colormap;  // 256 x 3 double in 0..1
};

// Colours `heatmap` (rows = x bins, columns = y bins; double or int8) with the
// tables of display type `type` (0..13), blanking table rows whose displayed
// quantity lies outside `range_y` ([low high], or empty for the type's
// default), and writes the image to `filename`. An empty heat map gives a
// 1x1 image of index 0 on a white colour row.
HeatimageResult heatmap_generate_heatimage_impl(const runtime::Value& heatmap, const runtime::Value& filename,
                                                const runtime::Value& type, const runtime::Value& range_y);

struct TypeParameters {
    runtime::Value map_xyi;             // column cell of N x 3 tables [x y i], base table first
    runtime::Value heatimage_colormap;  // 256 x 3 double
};

// The one or two display tables of a type, already blanked outside the range,
// and its padded colour map. Types 0..14; raises runtime_index01:system for
// any other type and for a non-empty range of fewer than two elements.
TypeParameters type_get_parameters(const runtime::Value& type, const runtime::Value& range_y);

// The uint8 index image of an already transposed heat map through the tables
// of `map_xyi`: the first table for every bin, the second (when present) for
// the bins whose rounded value is 0 or more, looked up at value - 128.
runtime::Value heatmap_map(const runtime::Value& heatmap, const runtime::Value& map_xyi);

}  // namespace halqon::images
