/*
 * Builds a two-colour floor image in which a pixel is 1 where its count from quadrant_count
 * reaches kApNumImage and 0 elsewhere. The floor size sets the pixel size and the grid, the valid
 * APs are turned into pixel positions on that grid, and the thresholded counts go to the file. The
 * caller gets back only the colormap, which is the same for every floor; the image itself leaves
 * through the file alone.
 */
#include "images/ap_info_generate_location_ready_region.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "images/heatimage_tables.hpp"
#include "images/image_grid.hpp"
#include "images/quadrant_count.hpp"
#include "radio/ap_info_validate.hpp"
#include "runtime/error.hpp"
#include "runtime/image_file.hpp"

namespace halqon::images {

using runtime::Value;

namespace {

// Row 0 colours pixel value 0 red and row 1 colours value 1 green. The function's return value
// repeats these rows scaled by 255 (0.8 * 255 = 204), so change both together.
constexpr Rgb kColormapNorm[] = {{0.8, 0, 0}, {0, 0.8, 0}};

}  // namespace

LocationReadyRegionResult ap_info_generate_location_ready_region(const Value& ap_info, const Value& filename,
                                                                 const Value& image_size_yx_ft) {
    runtime::Frame frame("ap_info_generate_location_ready_region");
    const bool checking = bridge::input_checking_enabled();
    const Value valid_idx = radio::ap_info_validate(ap_info, Value::scalar(0)).valid_idx;
    if (checking) {
        if (!filename.is_row_text()) {
            runtime::raise("ap_info_generate_location_ready_region03:system",
                           "Unexpected filename: expected string; observed " + bridge::variable_disp(filename));
        }
        if (!image_size_yx_ft.is_numeric() || image_size_yx_ft.ndims() != 2 || image_size_yx_ft.numel() != 2 ||
            image_size_yx_ft.rows() != 1) {
            runtime::raise("ap_info_generate_location_ready_region04:system",
                           "Unexpected image_size_yx_ft: expected 1x2 numeric; observed " +
                               bridge::variable_disp(image_size_yx_ft));
        }
    }

    // The pair is [size_y size_x], so a is y and b is x. A 1000 by 2000 ft floor gives sqrt(20),
    // about 4.47 ft; below 1,600,000 square feet the 4 ft minimum applies.
    const Pair size_yx = leading_pair(image_size_yx_ft);
    // About 100000 pixels at most, never finer than 4 ft; fmax passes over a
    // NaN root of a negative area.
    const double bin_ft = std::fmax(4.0, std::sqrt(size_yx.a * size_yx.b / 100000));
    const PixelCounts grid = image_grid("ap_info_generate_location_ready_region06:system", "image_size_yx_ft",
                                        image_size_yx_ft, bin_ft, size_yx.b, size_yx.a);
    const std::size_t nx = grid.nx, ny = grid.ny;

    // x fastest: the file's pixel order.
    std::vector<std::uint8_t> image(nx * ny, 0);
    // With fewer than kApNumTotal valid APs no counting is done and the whole image stays 0, the
    // red entry.
    if (valid_idx.numel() >= kApNumTotal && !image.empty()) {
        std::vector<ApPosition> aps(valid_idx.numel());
        for (std::size_t k = 0; k < aps.size(); ++k) {
            // valid_idx counts from 1, the records from 0.
            const auto e = static_cast<std::size_t>(valid_idx.number_at(k)) - 1;
            const Pair xy = leading_pair(ap_info.field("xyz_ft", e));
            aps[k] = {xy.a, xy.b};
        }
        const std::vector<std::uint8_t> count = quadrant_count(ap_pixels(aps, bin_ft, nx, ny), nx, ny,
                                                               location_bin(bin_ft));
        for (std::size_t p = 0; p < image.size(); ++p) image[p] = count[p] >= kApNumImage ? 1 : 0;
    }

    const Value colormap = padded_colormap(kColormapNorm);
    if (!filename.empty()) {
        runtime::write_or_raise(
            "ap_info_generate_location_ready_region05:system",
            [&] { runtime::imwrite_rows(image, ny, nx, colormap, filename); },
            [&] {
                // The message shows the image as a matrix, so the x-fastest buffer is re-indexed
                // by row and column.
                Value shown = Value::zeros(runtime::ClassId::UInt8, runtime::Dims(ny, nx));
                auto v = shown.mutable_view<std::uint8_t>();
                for (std::size_t r = 0; r < ny; ++r)
                    for (std::size_t c = 0; c < nx; ++c) v(r, c) = image[c + r * nx];
                return "Unexpected inability to imwrite image " + bridge::variable_disp(shown) + " to " +
                       bridge::variable_disp(filename);
            });
    }
    return {Value::matrix_rows(2, 3, {204, 0, 0, 0, 204, 0})};
}

}  // namespace halqon::images
