// The best-AP image: each pixel takes the colour index of the AP whose heat
// map, corrected to that AP's transmit power, is strongest there.
#pragma once

#include "images/image_grid.hpp"
#include "runtime/value.hpp"

namespace halqon::images {

struct GenericImageResult {
    runtime::Value generic_image_yx;  // double, ny x nx colour indices
    runtime::Value image_size_xy_ft;  // the extent covered
    runtime::Value bin_ft;            // the pixel edge
};

// Draws the maps of `heatmap_info` (N x 1 records) on the floor extent
// `image_size_xy_ft`, within the pixel budget `image_size_pixel` (empty:
// 200000, 0: none), and writes the image with `generic_image_colormap` (P x 3
// in 0..255) to `filename` unless it is empty.
GenericImageResult heatmap_info_generate_generic_image(const runtime::Value& heatmap_info,
                                                       const runtime::Value& filename,
                                                       const runtime::Value& image_size_xy_ft,
                                                       const runtime::Value& generic_image_colormap,
                                                       const runtime::Value& image_size_pixel);

// The 1-based positions (a column) of the elements with a heat map, after the
// record checks while `input_checking_enable` is set.
runtime::Value heatmap_info_validate(bool input_checking_enable, const runtime::Value& heatmap_info);

// The nx x ny matrix (rows = x) of the winners' colormap_idx0, 0 where no map
// lies; the later element wins a tie.
runtime::Value heatmap_info_merge_colormap_idx0_by_heatmap_max(const runtime::Value& heatmap_info,
                                                               PixelCounts image_size_xy_pixel,
                                                               const runtime::Value& image_size_xy_ft, double bin_ft);

}  // namespace halqon::images
