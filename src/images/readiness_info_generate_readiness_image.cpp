/*
 * Builds an image of the values 0, 1 and 2 from AP records and writes it as a colour-mapped file.
 * The records are checked and selected, put on the image bin by heatmap_info_shrink, and then
 * judged pixel by pixel: the voice test grades the strongest merged signal, and the location test
 * clears pixels with APs in too few quadrants. The voice test must run first, because it assigns
 * pixels while the location test only lowers them. The image itself is not returned, just its
 * colour map.
 */
#include "images/readiness_info_generate_readiness_image.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "images/heatimage_tables.hpp"
#include "images/heatmap_elements.hpp"
#include "images/quadrant_count.hpp"
#include "runtime/error.hpp"
#include "runtime/image_file.hpp"

namespace halqon::images {

using runtime::Value;

namespace {

constexpr const char* kGridError = "readiness_info_generate_readiness_image11:system";
// The same colours as the 0..255 matrix returned at the end (0.8 * 255 = 204); a change to one
// needs the other.
constexpr Rgb kColormapNorm[] = {{0.8, 0, 0}, {1, 1, 0}, {0, 0.8, 0}};

bool numeric_of(const Value& v, std::size_t rows, std::size_t cols) {
    return v.is_numeric() && v.ndims() == 2 && v.rows() == rows && v.cols() == cols;
}

// The first failing check raises, so the order decides which error a caller with several bad
// arguments sees. The pixel budget is not checked here.
void check_inputs(const Value& mode, const Value& filename, const Value& image_size_xy_ft,
                  const Value& voice_parameters) {
    const bool known_mode = mode.is_row_text() && (mode.to_string() == "location" || mode.to_string() == "voice" ||
                                                   mode.to_string() == "location+voice");
    if (!known_mode) {
        runtime::raise("readiness_info_generate_readiness_image02:system",
                       "Unexpected readiness_mode: expected string; expected location, voice, or location+voice; "
                       "observed " +
                           bridge::variable_disp(mode));
    }
    if (!filename.is_row_text()) {
        runtime::raise("readiness_info_generate_readiness_image03:system",
                       "Unexpected filename: expected string; observed " + bridge::variable_disp(filename));
    }
    if (!numeric_of(image_size_xy_ft, 1, 2)) {
        runtime::raise("readiness_info_generate_readiness_image04:system",
                       "Unexpected image_size_xy_ft: expected 1x2 numeric; observed " +
                           bridge::variable_disp(image_size_xy_ft));
    }
    if (!numeric_of(voice_parameters, 1, 4)) {
        runtime::raise("readiness_info_generate_readiness_image05:system",
                       "Unexpected voice_parameters: expected 1x4 numeric; observed " +
                           bridge::variable_disp(voice_parameters));
    }
}

// A substring search, so "location+voice" turns on both tests. A mode that is not row text,
// possible while the checks are off, turns on neither.
bool mode_has(const Value& mode, const char* word) {
    return mode.is_row_text() && mode.to_string().find(word) != std::string::npos;
}

// The image as the request shows it: ny x nx doubles.
Value shown_image(const std::vector<std::uint8_t>& by_x, std::size_t nx, std::size_t ny) {
    Value image = Value::zeros(ny, nx);
    auto v = image.mutable_view<double>();
    // Copies from x-fastest order into a matrix indexed by row and column: with nx = 3, row 1,
    // column 2 comes from by_x[5].
    for (std::size_t r = 0; r < ny; ++r)
        for (std::size_t c = 0; c < nx; ++c) v(r, c) = by_x[c + r * nx];
    return image;
}

}  // namespace

Value readiness_info_validate(bool input_checking_enable, const Value& readiness_info) {
    runtime::Frame frame("readiness_info_validate");
    return validate_elements(input_checking_enable, readiness_info, readiness_info_schema);
}

Value readiness_info_merge_max(const Value& readiness_info, PixelCounts image_size_xy_pixel,
                               const Value& image_size_xy_ft, double bin_ft) {
    runtime::Frame frame("readiness_info_merge_max");
    const Pair size = leading_pair(image_size_xy_ft);
    const MergeGrid grid{image_size_xy_pixel.nx, image_size_xy_pixel.ny, bin_ft, size.a, size.b};
    const std::vector<double> ap = element_numbers(readiness_info, "ap_tx_power_dbm");
    // Starting at -Inf lets the first real value win, and a pixel that no map reaches keeps a
    // value below every finite threshold.
    Value merged = Value::filled(runtime::Dims(grid.nx, grid.ny), -std::numeric_limits<double>::infinity());
    double* m = merged.mutable_view<double>().data();
    // fmax, inline: a pixel is never NaN, so a NaN bin loses the comparison and
    // is passed over; the order of the maps does not matter.
    merge_blocks(readiness_info, ap, grid, [&](std::size_t p, double v, std::size_t) { m[p] = v > m[p] ? v : m[p]; });
    return merged;
}

ReadinessImageResult readiness_info_generate_readiness_image(const Value& readiness_mode, const Value& readiness_info,
                                                             const Value& filename, const Value& image_size_xy_ft,
                                                             const Value& voice_parameters_in,
                                                             const Value& image_size_pixel_in) {
    runtime::Frame frame("readiness_info_generate_readiness_image");
    const Value image_size_pixel = image_size_pixel_in.empty() ? Value::scalar(200000) : image_size_pixel_in;
    // The default is filled in before check_inputs runs, so an empty argument passes the 1x4
    // check.
    const Value voice_parameters =
        voice_parameters_in.empty() ? Value::row({13, -1.2999999999999998, -78, -72}) : voice_parameters_in;
    const bool checking = bridge::input_checking_enabled();
    if (checking) check_inputs(readiness_mode, filename, image_size_xy_ft, voice_parameters);

    Value info = select_elements(readiness_info, readiness_info_validate(checking, readiness_info));
    // The image x fastest (the file's pixel order); one pixel 0 without maps.
    std::size_t nx = 1, ny = 1;
    std::vector<std::uint8_t> image(1, 0);
    // heatmap_info_shrink takes the bin from element 1, so it needs at least one record. Without
    // any, the single 0 pixel is still written.
    if (info.numel() > 0) {
        const ShrinkResult shrunk = heatmap_info_shrink(info, image_size_xy_ft, image_size_pixel, kGridError);
        info = shrunk.heatmap_info;
        if (info.numel() > 0) {
            nx = shrunk.image_size_xy_pixel.nx;
            ny = shrunk.image_size_xy_pixel.ny;
            // Pixels start at the best value, so in "location" mode alone those that pass stay 2
            // and the value 1 does not occur.
            image.assign(nx * ny, 2);
            if (mode_has(readiness_mode, "voice")) {
                const double handset_tx_power_dbm = voice_parameters.number_at(0);
                const double gain = voice_parameters.number_at(1);
                const double thresh1 = voice_parameters.number_at(2), thresh2 = voice_parameters.number_at(3);
                std::vector<double> ap = element_numbers(info, "ap_tx_power_dbm");
                // The lower of the two powers limits the link: with the defaults an AP at 20 dBm
                // gives 13 - 1.3 = 11.7, one at 10 dBm gives 8.7. A NaN AP power falls back to the
                // handset's, as fmin ignores NaN.
                for (double& p : ap) p = gain + std::fmin(p, handset_tx_power_dbm);
                // The adjusted powers must be in the records before the merge, because
                // readiness_info_merge_max reads ap_tx_power_dbm from there.
                for (std::size_t k = 0; k < ap.size(); ++k) info.set_field("ap_tx_power_dbm", Value::scalar(ap[k]), k);
                const Value merged =
                    readiness_info_merge_max(info, shrunk.image_size_xy_pixel, shrunk.image_size_xy_ft, shrunk.bin_ft);
                const double* m = merged.view<double>().data();
                for (std::size_t p = 0; p < image.size(); ++p) {
                    // Both comparisons are strict: with the defaults -70 gives 2, -72 gives 1 and
                    // -78 gives 0, as does the -Inf of a pixel without a map. merged has x along
                    // its rows, so p means the same pixel in both arrays.
                    image[p] = m[p] > thresh2 ? 2 : m[p] > thresh1 ? 1 : 0;
                }
            }
            if (mode_has(readiness_mode, "location")) {
                // Fewer than four selected APs fail the whole floor, however they stand. The empty
                // test covers a side rounded down to 0 pixels and keeps the precondition of
                // ap_pixels, which needs a pixel to clamp to.
                if (info.numel() < kApNumTotal || image.empty()) {
                    std::fill(image.begin(), image.end(), 0);
                } else {
                    std::vector<ApPosition> aps(info.numel());
                    for (std::size_t k = 0; k < aps.size(); ++k) {
                        // Only x and y are used; the height plays no part in the quadrant test.
                        const Pair xy = leading_pair(info.field("ap_xyz_ft", k));
                        aps[k] = {xy.a, xy.b};
                    }
                    const std::vector<std::size_t> pixels = ap_pixels(aps, shrunk.bin_ft, nx, ny);
                    const std::vector<std::uint8_t> count =
                        quadrant_count(pixels, nx, ny, location_bin(shrunk.bin_ft));
                    for (std::size_t p = 0; p < image.size(); ++p) {
                        // A pixel passes with APs in three of its four quadrants, so one near a
                        // corner of the AP layout can fail even with many APs in reach. Passing
                        // pixels keep their voice grade.
                        if (count[p] < kApNumImage) image[p] = 0;
                    }
                }
            }
        }
    }

    const Value colormap = padded_colormap(kColormapNorm);
    // An empty filename skips the write, and the colour map is returned all the same. imwrite_rows
    // takes the rows first, so ny comes before nx.
    if (!filename.empty()) {
        runtime::write_or_raise(
            "readiness_info_generate_readiness_image06:system",
            [&] { runtime::imwrite_rows(image, ny, nx, colormap, filename); },
            [&] {
                return "Unexpected inability to imwrite image " + bridge::variable_disp(shown_image(image, nx, ny)) +
                       " to " + bridge::variable_disp(filename);
            });
    }
    return {Value::matrix_rows(3, 3, {204, 0, 0, 255, 255, 0, 0, 204, 0})};
}

}  // namespace halqon::images
