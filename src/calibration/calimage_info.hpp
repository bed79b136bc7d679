// The calibration progress image: a white image with blue tick crosses where
// measurements are wanted, painted with survey coverage and measured
// locations as data arrive.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

// The 256x3 colour map: the eight palette rows, then black.
runtime::Value calimage_color_map();

struct CalimageGrid {
    double bin_ft;          // pixel edge
    double rows, cols;      // pixels, rows along y
    double meas_rows, meas_cols;  // bins of the heat-map grid
};

// The pixel and measurement grids for an image of size_ft [y x] and heat-map
// bin bin_ft. Fails with "calimage03:system" before anything is allocated
// when a bin or size is not finite and positive, or a grid would exceed 2^24
// cells.
CalimageGrid calimage_grid(const runtime::Value& calimage_size_ft, const runtime::Value& bin_ft);

// "init" from the predicted coverage already computed: heatmap_info in column
// form (heatmap, start_ft), one map per AP of ap_band, same order. Fails with
// "calimage03:system" when the tick spacing is not finite.
runtime::Value calimage_info_init(const runtime::Value& active_floor_id, const runtime::Value& calimage_size_ft,
                                  const runtime::Value& accuracy_ft, const runtime::Value& bin_ft,
                                  const runtime::Value& heatmap_info, std::span<const double> ap_band);

// "update": redraws the box around the points of dataset_changed from the
// whole data matrix; an empty dataset_changed returns the record unchanged.
runtime::Value calimage_info_update(const runtime::Value& calimage_info, const runtime::Value& datamatrix,
                                    const runtime::Value& dataset_changed);

// A method other than "init" and "update" fails with "calimage02:system".
void calimage_method_validate(const runtime::Value& method_str);

}  // namespace halqon::calibration
