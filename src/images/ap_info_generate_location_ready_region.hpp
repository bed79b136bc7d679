// The location-ready region image: where a floor's APs stand close enough on
// enough sides of a spot for a client there to be located.
#pragma once

#include "runtime/value.hpp"

namespace halqon::images {

struct LocationReadyRegionResult {
    runtime::Value location_ready_image_colormap;  // 2 x 3 double in 0..255
};

// `ap_info` the AP records (element form), `image_size_yx_ft` the floor's
// [size_y size_x] in feet. Writes the image to `filename` unless it is empty.
LocationReadyRegionResult ap_info_generate_location_ready_region(const runtime::Value& ap_info,
                                                                 const runtime::Value& filename,
                                                                 const runtime::Value& image_size_yx_ft);

}  // namespace halqon::images
