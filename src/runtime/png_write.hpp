// PNG encoding, for every PNG the engine writes: indexed rows through libpng,
// truecolour rows by the engine's own filter and zlib into the file libpng
// would write. libpng never prints or exits here: its errors and warnings go
// to callbacks. An error of either becomes runtime_file01:system with the
// encoder's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/safe_write.hpp"

namespace halqon::runtime {

enum class PngPixels {
    Palette8,  // one byte per pixel, an index into the palette
    Rgb8,      // three bytes per pixel: red, green, blue
};

// zlib level of the PNG encoder (bench/image_bench): level 2 costs no more
// than level 1 on heat images and its files are a tenth smaller; the default
// level 6 costs three times as much.
inline constexpr int kPngZlibLevel = 2;

// Encodes `height` rows of `width` pixels, stored row after row from the top
// (3 * width bytes a row for Rgb8), into `file`. Palette8 takes a palette of 1
// to 256 entries. Does not commit `file`.
void png_write_rows(SafeWrite& file, PngPixels kind, std::size_t width, std::size_t height, const std::uint8_t* rows,
                    std::span<const std::array<std::uint8_t, 3>> palette = {}, int zlib_level = kPngZlibLevel);

// Writes a truecolour PNG of rows x cols pixels, given row by row from the top,
// three bytes (red, green, blue) a pixel, safely at the file `path` names.
// Raises runtime_file01:system on any failure (a name holding a NUL or an
// empty name included).
void png_write_rgb(std::string_view path, std::size_t rows, std::size_t cols, const std::uint8_t* rgb);

}  // namespace halqon::runtime
