// Reading image files into arrays: PNG, JPEG, GIF and TIFF, told apart by
// their first bytes. No library prints or exits; every failure raises
// runtime_file01:system with a one-line text.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::runtime {

struct ImageData {
    // rows x cols x channels, top row first: uint8, uint16 (16-bit PNG) or
    // logical (1-bit PNG); for an indexed image, uint8 indices counted from 0.
    Value pixels;
    // Colour map of an indexed image, one row per colour, red, green, blue in
    // 0..1; the empty array otherwise.
    Value map;
};

// Images beyond this many pixels are refused before any pixel is decoded.
inline constexpr std::size_t kImageMaxPixels = std::size_t{1} << 26;

ImageData imread(std::string_view path);
ImageData imread_bytes(std::string_view bytes);

}  // namespace halqon::runtime
