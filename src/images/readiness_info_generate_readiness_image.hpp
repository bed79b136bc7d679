// The readiness image: where a floor is ready for voice handsets, for client
// location, or for both, drawn in three colours.
#pragma once

#include "images/image_grid.hpp"
#include "runtime/value.hpp"

namespace halqon::images {

struct ReadinessImageResult {
    runtime::Value readiness_image_colormap;  // 3 x 3 double in 0..255
};

// `readiness_mode` "voice", "location" or "location+voice"; `readiness_info`
// N x 1 AP records; `voice_parameters` [handset_tx_power_dbm
// handset_antenna_and_height_gain_db threshold1 threshold2] (empty: the
// defaults); `image_size_pixel` the pixel budget (empty: 200000, 0: none).
// Writes the image to `filename` unless it is empty.
ReadinessImageResult readiness_info_generate_readiness_image(const runtime::Value& readiness_mode,
                                                             const runtime::Value& readiness_info,
                                                             const runtime::Value& filename,
                                                             const runtime::Value& image_size_xy_ft,
                                                             const runtime::Value& voice_parameters,
                                                             const runtime::Value& image_size_pixel);

// The 1-based positions (a column) of the elements with a heat map, after the
// record checks while `input_checking_enable` is set.
runtime::Value readiness_info_validate(bool input_checking_enable, const runtime::Value& readiness_info);

// The strongest corrected RSSI of every pixel, nx x ny (rows = x), -Inf where
// no map lies; NaN bins are passed over.
runtime::Value readiness_info_merge_max(const runtime::Value& readiness_info, PixelCounts image_size_xy_pixel,
                                        const runtime::Value& image_size_xy_ft, double bin_ft);

}  // namespace halqon::images
