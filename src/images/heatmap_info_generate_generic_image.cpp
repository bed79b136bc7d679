/*
 * Draws several heat maps into one image in which a pixel takes the colour index of the element
 * with the largest corrected value there. heatmap_info_generate_generic_image checks the inputs,
 * drops records without a map, shrinks the rest to the image grid and has merge_winners find the
 * winning element number of each pixel. Colours are looked up only afterwards, through the small
 * table of indices_by_winner. That table gives the returned image its values and, rounded to
 * bytes, the optional file.
 */
#include "images/heatmap_info_generate_generic_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "images/heatmap_elements.hpp"
#include "runtime/error.hpp"
#include "runtime/image_file.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::images {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

namespace {

constexpr const char* kGridError = "heatmap_info_generate_generic_image11:system";

// Runs after an empty image_size_pixel has been given its default, so leaving that one out is no
// error. The first failing check raises, so with several bad inputs the order decides which is
// reported.
void check_inputs(const Value& filename, const Value& image_size_xy_ft, const Value& colormap,
                  const Value& image_size_pixel) {
    if (!filename.is_row_text()) {
        runtime::raise("heatmap_info_generate_generic_image03:system",
                       "Unexpected filename: expected string; observed " + bridge::variable_disp(filename));
    }
    if (!image_size_xy_ft.is_numeric() || image_size_xy_ft.ndims() != 2 || image_size_xy_ft.rows() != 1 ||
        image_size_xy_ft.cols() != 2) {
        runtime::raise("heatmap_info_generate_generic_image04:system",
                       "Unexpected image_size_xy_ft: expected 1x2 numeric; observed " +
                           bridge::variable_disp(image_size_xy_ft));
    }
    // A file byte can name only 256 colours, hence the limit on rows. Fewer are fine, since
    // file_colormap pads the table.
    if (!colormap.is_numeric() || colormap.ndims() != 2 || colormap.cols() != 3 || colormap.rows() > 256) {
        runtime::raise("heatmap_info_generate_generic_image06:system",
                       "Unexpected generic_image_colormap: expected Px3 numeric with P <= 256; observed " +
                           bridge::variable_disp(colormap));
    }
    if (!image_size_pixel.is_numeric() || image_size_pixel.ndims() != 2 || image_size_pixel.numel() != 1) {
        runtime::raise("heatmap_info_generate_generic_image05:system",
                       "Unexpected image_size_pixel: expected 1x1 numeric; observed " +
                           bridge::variable_disp(image_size_pixel));
    }
}

// The caller's colours in 0..1 (the writer clamps what lies outside), padded
// with black to 256 rows. What is not a P x 3 number table goes to the writer
// as it stands, which refuses it.
Value file_colormap(const Value& colormap) {
    // Repeats the test of check_inputs because that one is skipped when checking is off, and the
    // loop below needs three columns and at most 256 rows.
    if (!(colormap.is_numeric() && colormap.ndims() == 2 && colormap.cols() == 3 && colormap.rows() <= 256)) {
        return colormap;
    }
    Value map = Value::zeros(256, 3);
    auto out = map.mutable_view<double>();
    const std::size_t p = colormap.rows();
    // The source is read by linear column-major position with its own p rows, while out has 256.
    // With p = 2 the green of the second colour is at 1 + 1 * 2 = 3, and a value of 51 becomes
    // 0.2.
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 0; r < p; ++r) out(r, c) = colormap.number_at(r + c * p) / 255;
    return map;
}

// A colour index as a file byte: rounded half away from zero, saturated.
std::uint8_t file_index(double v) {
    const double r = runtime::round_half_away(v);
    // The limits are tested on the double, before the cast, because casting a value outside the
    // byte range is undefined. So 2.5 gives 3, 300 gives 255 and -4 gives 0.
    return r >= 255 ? 255 : r > 0 ? static_cast<std::uint8_t>(r) : 0;  // NaN gives 0
}

}  // namespace

// Returns positions, not records: the caller passes them on to select_elements together with the
// same heatmap_info.
Value heatmap_info_validate(bool input_checking_enable, const Value& heatmap_info) {
    runtime::Frame frame("heatmap_info_validate");
    return validate_elements(input_checking_enable, heatmap_info, heatmap_info_schema);
}

namespace {

// The winner of every pixel as its element number k + 1 (0: no map), nx x ny
// stored x fastest; the later element wins a tie and NaN never wins.
std::vector<std::uint32_t> merge_winners(const Value& heatmap_info, PixelCounts image_size_xy_pixel,
                                         const Value& image_size_xy_ft, double bin_ft) {
    const Pair size = leading_pair(image_size_xy_ft);
    const MergeGrid grid{image_size_xy_pixel.nx, image_size_xy_pixel.ny, bin_ft, size.a, size.b};
    const std::vector<double> ap = element_numbers(heatmap_info, "ap_tx_power_dbm");
    // Starting at minus infinity and comparing with >= lets even a value of minus infinity claim a
    // pixel. A winner of 0 therefore means that no map reached the pixel, or only NaN values did.
    std::vector<double> heatmap_merge(grid.nx * grid.ny, -std::numeric_limits<double>::infinity());
    std::vector<std::uint32_t> winner(grid.nx * grid.ny, 0);
    // The tie rule rests on merge_blocks visiting the elements in ascending k. Values of -60, -55
    // and -55 from the first three elements leave winner 3.
    merge_blocks(heatmap_info, ap, grid, [&](std::size_t p, double v, std::size_t k) {
        const bool wins = v >= heatmap_merge[p];
        // The best value and its owner change together on the same test; otherwise later elements
        // would be compared with a value that is not the recorded winner's.
        heatmap_merge[p] = wins ? v : heatmap_merge[p];
        winner[p] = wins ? static_cast<std::uint32_t>(k + 1) : winner[p];
    });
    return winner;
}

// colormap_idx0 by element number, 0 first for no map.
std::vector<double> indices_by_winner(const Value& heatmap_info) {
    std::vector<double> idx = element_numbers(heatmap_info, "colormap_idx0");
    // The 0 in front makes a winner number usable as a position without a shift: indices 7 and 12
    // become {0, 7, 12}, so winner 2 reads 12 and a pixel without a map reads 0.
    idx.insert(idx.begin(), 0);
    return idx;
}

}  // namespace

// Gives the merged indices as nx x ny, not transposed as in the generated image. An element with
// an empty colormap_idx0 raises, even if it would win no pixel.
Value heatmap_info_merge_colormap_idx0_by_heatmap_max(const Value& heatmap_info, PixelCounts image_size_xy_pixel,
                                                      const Value& image_size_xy_ft, double bin_ft) {
    runtime::Frame frame("heatmap_info_merge_colormap_idx0_by_heatmap_max");
    const std::vector<double> idx = indices_by_winner(heatmap_info);
    const std::vector<std::uint32_t> winner =
        merge_winners(heatmap_info, image_size_xy_pixel, image_size_xy_ft, bin_ft);
    Value colormap_idx0_merge = Value::zeros(image_size_xy_pixel.nx, image_size_xy_pixel.ny);
    double* out = colormap_idx0_merge.mutable_view<double>().data();
    // Both arrays are stored x fastest, so positions match one to one.
    for (std::size_t p = 0; p < winner.size(); ++p) out[p] = idx[winner[p]];
    return colormap_idx0_merge;
}

GenericImageResult heatmap_info_generate_generic_image(const Value& heatmap_info, const Value& filename,
                                                       const Value& image_size_xy_ft,
                                                       const Value& generic_image_colormap,
                                                       const Value& image_size_pixel_in) {
    runtime::Frame frame("heatmap_info_generate_generic_image");
    const Value image_size_pixel = image_size_pixel_in.empty() ? Value::scalar(200000) : image_size_pixel_in;
    // Read once, so that the input checks here and the element checks below are either both on or
    // both off.
    const bool checking = bridge::input_checking_enabled();
    if (checking) check_inputs(filename, image_size_xy_ft, generic_image_colormap, image_size_pixel);

    // The positions refer to heatmap_info as passed in. From here on element numbers count within
    // info, where every record has a non-empty map.
    const Value info = select_elements(heatmap_info, heatmap_info_validate(checking, heatmap_info));
    // These values stand when no record has a map; the image size is then the caller's own.
    GenericImageResult result{Value::scalar(0), image_size_xy_ft, Value::scalar(1)};
    // The image as element numbers, x fastest (the file's pixel order); a
    // single pixel of no map without maps.
    std::vector<double> idx{0};
    std::vector<std::uint32_t> winner{0};
    std::size_t nx = 1, ny = 1;
    if (info.numel() > 0) {
        ShrinkResult shrunk = heatmap_info_shrink(info, image_size_xy_ft, image_size_pixel, kGridError);
        result.bin_ft = Value::scalar(shrunk.bin_ft);
        result.image_size_xy_ft = shrunk.image_size_xy_ft;
        // Shrinking may leave no element. The bin and image size it found are still returned, but
        // the image stays a single pixel.
        if (shrunk.heatmap_info.numel() > 0) {
            // Taken from the shrunk records, not from info, because the winner numbers count the
            // elements that merge_winners is given.
            idx = indices_by_winner(shrunk.heatmap_info);
            winner = merge_winners(shrunk.heatmap_info, shrunk.image_size_xy_pixel, shrunk.image_size_xy_ft,
                                   shrunk.bin_ft);
            nx = shrunk.image_size_xy_pixel.nx;
            ny = shrunk.image_size_xy_pixel.ny;
            // generic_image_yx is the transpose: row y holds the pixels of y.
            result.generic_image_yx = Value::zeros(ny, nx);
            double* out = result.generic_image_yx.mutable_view<double>().data();
            // winner holds pixel (x, y) at x + y * nx and the result holds it at y + x * ny. With
            // nx = 3 and ny = 2, pixel (2, 0) moves from position 2 to position 4.
            for (std::size_t y = 0; y < ny; ++y) {
                const std::uint32_t* row = winner.data() + y * nx;
                for (std::size_t x = 0; x < nx; ++x) out[y + x * ny] = idx[row[x]];
            }
        }
    }

    // An empty filename skips the writing and its colour map work; the returned image is the same
    // either way.
    if (!filename.empty()) {
        std::vector<std::uint8_t> byte_of(idx.size());
        // Rounding is done once per element instead of once per pixel, and only for the file: an
        // index of 3.6 is written as 4 but returned as 3.6.
        for (std::size_t k = 0; k < idx.size(); ++k) byte_of[k] = file_index(idx[k]);
        std::vector<std::uint8_t> pixel_rows(winner.size());
        // winner already has the file's order, ny rows of nx pixels, so the bytes are taken from
        // it directly and not from the transposed result.
        for (std::size_t p = 0; p < pixel_rows.size(); ++p) pixel_rows[p] = byte_of[winner[p]];
        const Value colormap = file_colormap(generic_image_colormap);
        runtime::write_or_raise(
            "heatmap_info_generate_generic_image06:system",
            [&] { runtime::imwrite_rows(pixel_rows, ny, nx, colormap, filename); },
            [&] {
                return "Unexpected inability to imwrite image " + bridge::variable_disp(result.generic_image_yx) +
                       " to " + bridge::variable_disp(filename);
            });
    }
    return result;
}

}  // namespace halqon::images
