// Truecolour PNG files: 8-bit red, green, blue without transparency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halqon::runtime {

// Writes rows x cols pixels, given row by row from the top, each pixel its
// red, green and blue bytes, to the file `path` names. The file is written
// whole to a temporary file in the target's directory and renamed onto the
// name, so a failure leaves no partial file and a link at the name is
// replaced, never followed. Raises runtime_file01:system on any failure (a
// name holding a NUL included).
void png_write_rgb(std::string_view path, std::size_t rows, std::size_t cols, const std::uint8_t* rgb);

}  // namespace halqon::runtime
