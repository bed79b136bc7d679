// Indexed-colour image files: one writer for every image the engine produces.
//
// The format follows from the name's extension, case-insensitive: .png (8-bit
// palette), .gif (256-colour global map), .tif or .tiff (palette photometric,
// 8 bits). Indices and colours read back exactly as written.
//
// The file is written safely: the data goes to a fresh temporary file in the
// target's directory, which is renamed onto the name only once every byte is
// written and closed. So a failure leaves the directory as it was (an older
// image at the name included), and a link planted at the name is replaced,
// never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::runtime {

// Writes `index_image` (uint8, rows x cols, column-major; row 1 is the top of
// the picture, column 1 its left edge; each value a 0-based row of the colour
// map) with `colormap` (double, N x 3 with N <= 256, red, green, blue in 0..1;
// stored padded with black to 256 entries) to the file `path` names. A colour
// v is stored as round(255 * v) after clamping v to 0..1 (NaN gives 0).
//
// Raises runtime_file01:system with a one-line text on any failure: an empty
// name or one holding a NUL, an unknown or missing extension, an image with no
// pixels or of the wrong class, a bad colour map, or a failed system or
// library call.
void imwrite(const Value& index_image, const Value& colormap, const Value& path);
void imwrite(const Value& index_image, const Value& colormap, std::string_view path);

// imwrite of pixels already in file order: `rows` rows of `cols` indices each,
// the top row first (the bytes of the index image's transpose). Spares the
// writer its transposition when the caller has the pixels in that order.
void imwrite_rows(std::span<const std::uint8_t> pixel_rows, std::size_t rows, std::size_t cols,
                  const Value& colormap, const Value& path);

// Runs write() (an imwrite call) with a failure raised again as the caller's
// own error: identifier, then message() + ": " + the writer's text alone.
// message() runs only on failure.
template <class Write, class Message>
void write_or_raise(const char* identifier, Write&& write, Message&& message) {
    try {
        write();
    } catch (const EngineError& e) {
        raise(identifier, message() + ": " + e.message());
    }
}

template <class Message>
void imwrite_or_raise(const char* identifier, const Value& index_image, const Value& colormap, const Value& path,
                      Message&& message) {
    write_or_raise(identifier, [&] { imwrite(index_image, colormap, path); }, message);
}

}  // namespace halqon::runtime
