// The client error image as it was drawn before the floor was faded once
// per request: every output pixel by itself. Kept as the reference that the
// drawing must match pixel for pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "accuracy/generate_error_dist_heatmap.hpp"

namespace halqon::accuracy::reference {

struct RefImage {
    bool drawn = false;        // false when a status row ended the call
    std::size_t rows = 0, cols = 0;
    std::vector<std::uint8_t> rgb;  // row after row, red, green, blue
};

// As generate_error_dist_heatmap with the floor image already read (null when
// it could not be), returning the pixels instead of writing them; raises where
// it raises. Row 14's message is left out.
RefImage reference_error_image(const LogRecord& cd, double client_data_blocks, const runtime::Value* floor_read,
                               double flr_width, double flr_length, const ErrorImageColormap& cmap,
                               StatusTable& status);

}  // namespace halqon::accuracy::reference
