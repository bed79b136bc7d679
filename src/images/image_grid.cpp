/*
 * Lays a pixel grid over a floor extent and, when a pixel budget is exceeded, moves heat maps onto
 * a coarser bin. heatmap_info_shrink drives the rest: it reads its numbers through leading_pair
 * and leading_number, has image_grid count and bound the pixels, and thins the maps with
 * subsample_map. The records, bin, counts and extent it returns belong together and should be used
 * as a set.
 */
#include "images/image_grid.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "bridge/value_display.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"

namespace halqon::images {

using runtime::Value;

namespace {

double counted(double size, double bin, GridRounding rounding) {
    const double n = rounding == GridRounding::up ? std::ceil(size / bin) : std::floor(size / bin);
    return n > 0 ? n : 0;
}

}  // namespace

PixelCounts image_grid(const char* identifier, const char* extent_name, const Value& shown_extent, double bin_ft,
                       double size_x, double size_y, GridRounding rounding) {
    const bool sound = std::isfinite(bin_ft) && bin_ft > 0 && std::isfinite(size_x) && std::isfinite(size_y);
    const double nx = sound ? counted(size_x, bin_ft, rounding) : 0;
    const double ny = sound ? counted(size_y, bin_ft, rounding) : 0;
    // Each side alone is bounded first, so that the product cannot overflow.
    if (!sound || nx > kMaxImagePixels || ny > kMaxImagePixels || nx * ny > kMaxImagePixels) {
        runtime::raise(identifier, std::string("Unexpected ") + extent_name +
                                       ": expected a finite extent of at most 33554432 pixels; observed " +
                                       bridge::variable_disp(shown_extent));
    }
    return {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny)};
}

Pair leading_pair(const Value& v) {
    if (v.numel() < 2) runtime::raise(runtime::ids::index, "Unexpected value: expected at least two elements");
    return {v.number_at(0), v.number_at(1)};
}

double leading_number(const Value& v) {
    if (v.numel() < 1) runtime::raise(runtime::ids::index, "Unexpected value: expected at least one element");
    return v.number_at(0);
}

Value subsample_map(const Value& heatmap, std::size_t r) {
    if (heatmap.ndims() != 2) {
        runtime::raise(runtime::ids::dims, "Unexpected heat map: expected 2-D; observed " + heatmap.dims().to_string());
    }
    const std::size_t rows = heatmap.rows(), cols = heatmap.cols();
    // Both divisions round up, so a last partial group still gives its first bin: 5 rows at r = 2
    // keep rows 0, 2 and 4. r must be at least 1.
    const std::size_t kept_rows = (rows + r - 1) / r, kept_cols = (cols + r - 1) / r;
    Value out = Value::zeros(heatmap.class_id(), runtime::Dims(kept_rows, kept_cols));
    runtime::visit_storage(heatmap.class_id(), [&]<class T>(std::type_identity<T>) {
        const T* src = heatmap.view<T>().data();
        T* dst = out.mutable_view<T>().data();
        for (std::size_t j = 0; j < kept_cols; ++j) {
            const T* column = src + j * r * rows;
            for (std::size_t i = 0; i < kept_rows; ++i) *dst++ = column[i * r];
        }
    });
    return out;
}

ShrinkResult heatmap_info_shrink(const Value& heatmap_info, const Value& image_size_xy_ft,
                                 const Value& image_size_pixel, const char* grid_error) {
    runtime::Frame frame("heatmap_info_shrink");
    ShrinkResult result{heatmap_info, leading_number(heatmap_info.field("bin_ft", 0)), {}, {}};
    const Pair extent = leading_pair(image_size_xy_ft);
    const double budget = leading_number(image_size_pixel);

    const double bin_old_ft = result.bin_ft;
    // std::max returns its first argument when the second is NaN, so a NaN side counts as 0 here.
    // The budget test then fails and image_grid, which sees the raw extent, raises the error.
    const double nx = std::max(0.0, std::ceil(extent.a / bin_old_ft));
    const double ny = std::max(0.0, std::ceil(extent.b / bin_old_ft));
    // A negative or NaN budget is no budget, like 0.
    if (budget > 0 && nx * ny > budget) {
        // Coarsening by r divides the pixels by r^2, hence the square root. For 1000 x 1000 pixels
        // and a budget of 200000 the quotient is 5, its root 2.24, its log2 1.16, rounded up 2, so
        // the ratio is 4.
        const double downscale_ratio = std::exp2(std::ceil(std::log2(std::sqrt(nx * ny / budget))));
        result.bin_ft = downscale_ratio * bin_old_ft;
        // Rounding down keeps the coarse grid within the budget, where rounding up could pass it.
        // A partial pixel at the far edge is dropped, and a side shorter than the new bin gets 0
        // pixels.
        result.image_size_xy_pixel = image_grid(grid_error, "image_size_xy_ft", image_size_xy_ft, result.bin_ft,
                                                extent.a, extent.b, GridRounding::down);
        const double bin_ft = result.bin_ft;
        const Value bin_value = Value::scalar(bin_ft);
        for (std::size_t k = 0; k < heatmap_info.numel(); ++k) {
            const Value& heatmap = heatmap_info.field("heatmap", k);
            const Pair start = leading_pair(heatmap_info.field("start_ft", k));
            // Old bin 1 + (j - 1) r lies inside new bin j for every start, so
            // the maps stay where they were drawn and none becomes empty.
            const double longest = static_cast<double>(std::max(heatmap.rows(), heatmap.cols()));
            // A stride as long as the longer side already leaves a single bin, so the cap changes
            // no result but keeps a huge ratio within the range of size_t. The floor of 1 keeps an
            // empty map from causing a division by zero.
            const auto stride = static_cast<std::size_t>(std::min(downscale_ratio, std::max(longest, 1.0)));
            result.heatmap_info.set_field("bin_ft", bin_value, k);
            // Snaps the start down to a coarse grid line: 10 ft on a 4 ft bin becomes 8 ft.
            result.heatmap_info.set_field(
                "start_ft", Value::row({bin_ft * std::floor(start.a / bin_ft), bin_ft * std::floor(start.b / bin_ft)}),
                k);
            result.heatmap_info.set_field("heatmap", subsample_map(heatmap, stride), k);
        }
    } else {
        // Within the budget the records stay as they came, and rounding up covers the whole
        // extent: 10 ft in 3 ft bins is 4 pixels, reported below as 12 ft.
        result.image_size_xy_pixel = image_grid(grid_error, "image_size_xy_ft", image_size_xy_ft, bin_old_ft,
                                                extent.a, extent.b, GridRounding::up);
    }
    result.image_size_xy_ft = Value::row({result.bin_ft * static_cast<double>(result.image_size_xy_pixel.nx),
                                          result.bin_ft * static_cast<double>(result.image_size_xy_pixel.ny)});
    return result;
}

}  // namespace halqon::images
