// Outlines of the regions of an index image, for the request "image_extract_contour".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::geometry {

struct ImageExtractContourResult {
    // image_contour: L x 1 struct array with index0 (the enclosed index value) and
    // xy_pixel (K x 2 vertices in pixel coordinates: x along columns, y along rows,
    // origin at the outer corner of pixel (1, 1)), in ascending order of area. The
    // first entry of equal area is the image frame [0 0; 0 M; N M; N 0], tagged
    // with the smallest value; traced outlines are closed.
    runtime::Value image_contour;
};

// image: M x N numeric. Errors: "image_extract_contour_impl03:system" for an image
// that is not a non-empty 2-D numeric array (while input checking is enabled),
// "image_extract_contour_impl04:system" for an image whose outlines would be far
// beyond any index image (always).
ImageExtractContourResult image_extract_contour_impl(const runtime::Value& image);

namespace detail {
// Stable ascending order of the magnitudes of `area` (NaN last) as positions;
// the order of the entries by area.
std::vector<std::uint32_t> area_order(std::span<const double> area);
}  // namespace detail

// Outlines larger than this many cell segments in total are refused.
inline constexpr std::size_t kMaxContourSegments = std::size_t{1} << 23;

}  // namespace halqon::geometry
