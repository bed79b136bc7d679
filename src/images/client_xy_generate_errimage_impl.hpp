// The client error image: how well a location-accuracy test did across the
// floor, as an indexed-colour image, its legend and the outlines of its colours.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::images {

struct ErrimageResult {
    runtime::Value image_contour;  // the index image's regions, as image_extract_contour_impl gives them
};

// Scores each test point by the share of test points around its true position
// whose location error is within err_thresh_m, interpolates the scores over a
// floor of image_size_yx_ft = [size_y size_x] feet (about 20000 pixels), and
// writes the 21-colour index image to filename and the 1x20 legend to
// filename_legend (each only when its name is not empty).
ErrimageResult client_xy_generate_errimage_impl(const runtime::Value& estimated_xy_ft,
                                                const runtime::Value& true_xy_ft, const runtime::Value& filename,
                                                const runtime::Value& filename_legend,
                                                const runtime::Value& image_size_yx_ft,
                                                const runtime::Value& err_thresh_m);

// The image grid: square pixels of bin_ft = sqrt(size_y * size_x / 20000) and
// [ny nx] = ceil(size / bin_ft). Raises client_xy_generate_errimage_impl12
// unless both extents are finite and positive and the image has at most
// kErrimageMaxPixels pixels.
struct ErrimageGrid {
    double bin_ft = 0;
    std::size_t ny = 0, nx = 0;
};
ErrimageGrid errimage_grid(const runtime::Value& image_size_yx_ft);  // [size_y size_x]
inline constexpr double kErrimageMaxPixels = 33554432;  // 2^25

// The neighbourhood radius: max(15, sqrt(20 * a / pi)), a the area of the true
// positions' bounding box per point. n >= 1.
double errimage_average_ft(std::span<const double> true_x, std::span<const double> true_y);

// The score of each point: of the points whose true position lies strictly
// closer than average_ft (Euclidean distance), the share with within[k] set.
std::vector<double> errimage_dot_percent(std::span<const double> true_x, std::span<const double> true_y,
                                         const std::vector<bool>& within, double average_ft);

}  // namespace halqon::images
