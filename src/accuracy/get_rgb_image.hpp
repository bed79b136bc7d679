// A floor image as red, green and blue on the 0..255 scale, whatever pixel form
// its file uses.
#pragma once

#include <string_view>

#include "runtime/value.hpp"

namespace halqon::accuracy {

// rows x cols x channels (3 as a rule): double after an indexed or 16-bit
// image, uint8 after a 1-bit or 8-bit one. Grey images get three equal
// channels and a fourth channel is dropped; other channel counts come back
// unchanged. Fails with the image reader's error, or when an index points
// beyond the colour map.
runtime::Value get_rgb_image(std::string_view flr_imagename);

// The same normalisation of pixels already read (exposed for tests).
runtime::Value rgb_from_pixels(const runtime::Value& pixels, const runtime::Value& map);

}  // namespace halqon::accuracy
