// The pixel grid of the best-AP, readiness and location-ready images, and the
// subsampling of heat maps onto a coarser grid when the pixels would exceed a
// budget.
#pragma once

#include <cstddef>

#include "runtime/value.hpp"

namespace halqon::images {

// Pixels beyond any floor: a grid of more is refused before anything is allocated.
inline constexpr double kMaxImagePixels = 33554432;  // 2^25

enum class GridRounding { up, down };

struct PixelCounts {
    std::size_t nx = 0;
    std::size_t ny = 0;
};

// The pixel counts of an extent of `size_x` x `size_y` feet in pixels of
// `bin_ft`, each side rounded as asked; a negative count is 0. A non-finite or
// non-positive bin, a non-finite extent or more than 2^25 pixels fail with
// `identifier` and the display of `shown_extent`, named `extent_name`.
PixelCounts image_grid(const char* identifier, const char* extent_name, const runtime::Value& shown_extent,
                       double bin_ft, double size_x, double size_y, GridRounding rounding = GridRounding::up);

// The two leading numbers of an extent or position; a value holding fewer
// fails with runtime_index01:system.
struct Pair {
    double a = 0;
    double b = 0;
};
Pair leading_pair(const runtime::Value& v);
// The leading number of a value; an empty one fails with runtime_index01:system.
double leading_number(const runtime::Value& v);

struct ShrinkResult {
    runtime::Value heatmap_info;  // the elements on the image bin
    double bin_ft = 1;
    PixelCounts image_size_xy_pixel;
    runtime::Value image_size_xy_ft;  // 1x2, bin_ft * [nx ny]
};

// Lays the grid over `image_size_xy_ft` with element 1's bin and, when it
// holds more pixels than `image_size_pixel` (0: no budget), coarsens the bin
// by the smallest power of two that fits and keeps every r-th bin of every
// map, starting with each map's first bin, on the coarse grid line at or below
// its start. `grid_error` names the caller's error for grids beyond any floor.
ShrinkResult heatmap_info_shrink(const runtime::Value& heatmap_info, const runtime::Value& image_size_xy_ft,
                                 const runtime::Value& image_size_pixel, const char* grid_error);

// Every r-th row and column of a 2-D numeric map from the first, its class kept.
runtime::Value subsample_map(const runtime::Value& heatmap, std::size_t r);

}  // namespace halqon::images
