/*
 * Makes and refreshes the progress image of a floor survey. calimage_info_init sizes the pixel
 * grid, counts for each band where the heat maps exceed a signal limit, derives a tick spacing
 * from those counts and draws the ticks. calimage_info_update takes that struct and recolours only
 * the area around changed samples, using the spacing, pixel size and tick mask that init stored.
 * Pixel and bin positions are 1-based doubles until idx turns them into array indices, and arrays
 * are stored column by column unless noted.
 */
#include "calibration/calimage_info.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// The pixel edge is chosen so that the image has about this many pixels, whatever the size of the
// floor.
constexpr double kPixelBudget = 100000;
constexpr double kMinRssiDbm = -80;
constexpr double kTickOversampling = 1.1;
constexpr double kHalfEdge = 2;
// Smallest distance between tick centres, 7 pixels: arms of 2 on either side of a centre leave two
// blank pixels between neighbours.
constexpr double kMinTickPixel = 1 + kHalfEdge + 1 + kHalfEdge + 1;
constexpr double kTickValue = 7;
constexpr double kMaxCells = 16777216;  // 2^24
constexpr const char* kGridId = "calimage03:system";

// One row for each pixel value: 0 for nothing, 1 to 3 for coverage, 4 to 6 for locations, 7 for
// ticks. The order must match the codes formed in calimage_info_update.
constexpr std::array<std::array<double, 3>, 8> kPalette = {{{255, 255, 255},
                                                             {0, 221, 221},
                                                             {221, 221, 0},
                                                             {0, 221, 0},
                                                             {0, 110, 110},
                                                             {110, 110, 0},
                                                             {0, 0, 0},
                                                             {0, 0, 255}}};

double number_param(std::string_view name) {
    const Value v = bridge::parameter_get(name);
    return v.empty() ? std::nan("") : v.number_at(0);
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// A count of whole cells that fits the bound; NaN and Inf fail.
bool cells_within(double rows, double cols) { return rows * cols <= kMaxCells && rows >= 0 && cols >= 0; }

// Truncates toward zero. The value must be finite, not negative and within range, since the
// conversion is undefined otherwise; callers check or limit it first.
std::size_t idx(double v) { return static_cast<std::size_t>(v); }

}  // namespace

Value calimage_color_map() {
    // Rows past the palette stay 0, which is black. Entries are scaled to 0..1, so 221 becomes
    // about 0.867.
    std::vector<double> m(256 * 3, 0.0);
    for (std::size_t r = 0; r < kPalette.size(); ++r) {
        for (std::size_t c = 0; c < 3; ++c) m[r + 256 * c] = kPalette[r][c] / 255;
    }
    return Value::from_vector(runtime::Dims(256, 3), std::move(m));
}

void calimage_method_validate(const Value& method_str) {
    const std::string m = method_str.is_row_text() ? method_str.to_string() : std::string();
    if (m != "init" && m != "update") {
        runtime::raise("calimage02:system", "Unexpected calimage method_str: expected one of init, update; observed " +
                                                bridge::variable_disp(method_str));
    }
}

CalimageGrid calimage_grid(const Value& calimage_size_ft, const Value& bin_ft) {
    // The element count is tested before the elements are read, so a short input raises the error
    // below and not an indexing error.
    const bool size_ok = calimage_size_ft.is_numeric() && calimage_size_ft.numel() == 2 &&
                         finite_positive(calimage_size_ft.number_at(0)) &&
                         finite_positive(calimage_size_ft.number_at(1));
    if (!size_ok) {
        runtime::raise(kGridId, "Unexpected calimage_size_ft: expected two finite positive sizes; observed " +
                                    bridge::variable_disp(calimage_size_ft));
    }
    if (!(bin_ft.is_numeric() && bin_ft.numel() == 1 && finite_positive(bin_ft.number_at(0)))) {
        runtime::raise(kGridId,
                       "Unexpected bin_ft: expected finite positive scalar; observed " + bridge::variable_disp(bin_ft));
    }
    const double sy = calimage_size_ft.number_at(0), sx = calimage_size_ft.number_at(1), bin = bin_ft.number_at(0);
    CalimageGrid g{};
    // A floor of 100 by 250 ft gives sqrt(25000 / 100000) = 0.5 ft per pixel, hence 200 rows and
    // 500 columns. With bin_ft 2 the count grid has 50 by 125 bins.
    g.bin_ft = std::sqrt(sy * sx / kPixelBudget);
    g.rows = std::ceil(sy / g.bin_ft);
    g.cols = std::ceil(sx / g.bin_ft);
    // Finite sizes can still fail: their product may overflow to infinity or underflow to 0, and
    // in a very thin strip the short side rounds up to one pixel while the long side needs far too
    // many.
    if (!finite_positive(g.bin_ft) || !cells_within(g.rows, g.cols)) {
        runtime::raise(kGridId, "Unexpected calimage_size_ft: expected a progress image of at most 16777216 pixels; "
                                "observed " + bridge::variable_disp(calimage_size_ft));
    }
    // Measured on the image after rounding up, not on the given size, so that the bins reach the
    // image's last pixel.
    g.meas_rows = std::ceil(g.rows * g.bin_ft / bin);
    g.meas_cols = std::ceil(g.cols * g.bin_ft / bin);
    if (!cells_within(g.meas_rows, g.meas_cols)) {
        runtime::raise(kGridId, "Unexpected bin_ft: expected at most 16777216 bins over the progress image; observed " +
                                    bridge::variable_disp(bin_ft));
    }
    return g;
}

Value calimage_info_init(const Value& active_floor_id, const Value& calimage_size_ft, const Value& accuracy_ft,
                         const Value& bin_ft, const Value& heatmap_info, std::span<const double> ap_band) {
    const Value color_map = calimage_color_map();
    const double num_meas_required = number_param("calmodel_measurement_num_required");
    const double num_loc_required = number_param("calmodel_location_num_required");
    const CalimageGrid g = calimage_grid(calimage_size_ft, bin_ft);
    const double bin = bin_ft.number_at(0), cb = g.bin_ft;
    const std::size_t mr = idx(g.meas_rows), mc = idx(g.meas_cols);
    // How many APs are heard in each bin: band 0 goes to count_a, any other band to count_bg.
    std::vector<double> count_a(mr * mc, 0.0), count_bg(mr * mc, 0.0);

    const Value& maps = heatmap_info.field("heatmap");
    const Value& start = heatmap_info.field("start_ft");
    const std::size_t nap = ap_band.size();
    // Each AP needs its own map and a start row holding x and y; the loop below indexes both
    // without further checks.
    if (!maps.is_cell() || maps.numel() != nap || start.rows() != nap || (nap > 0 && start.cols() < 2)) {
        runtime::raise(runtime::ids::dims, "Unexpected heatmap_info: expected one heat map per AP");
    }
    const auto sv = start.view<double>();
    // The far edges in x, y order, the reverse of the rows, cols order used for the image.
    const std::array<double, 2> far = {g.cols * cb, g.rows * cb};  // [x y]
    for (std::size_t i = 0; i < nap; ++i) {
        const Value& hm = maps.cell_at(i);
        if (hm.empty()) continue;
        const auto h = hm.view<double>();
        const std::array<double, 2> dim = {static_cast<double>(h.rows()), static_cast<double>(h.cols())};
        std::array<double, 2> meas_lo{}, meas_hi{}, hm_lo{}, hm_hi{};
        bool spans = true;
        for (std::size_t k = 0; k < 2; ++k) {
            const double s = sv(i, k);
            const double lo = runtime::max_skip_nan(0.0, s);
            const double hi = runtime::min_skip_nan(far[k], s + dim[k] * bin);
            // Turns the overlap into 1-based index ranges in both grids. With s = 3, bin = 2, ten
            // map cells and far = 15, the overlap is 3 to 15 ft, giving count bins 3 to 7 and map
            // cells 1 to 6. The common length is then 4, so map cells 1 to 5 fall on bins 3 to 7.
            meas_lo[k] = std::ceil(lo / bin) + 1;
            meas_hi[k] = std::floor(hi / bin);
            hm_lo[k] = std::ceil((lo - s) / bin) + 1;
            hm_hi[k] = std::floor((hi - s) / bin);
            // Both ranges are clipped to their grids and to a common length,
            // so that a map corner off the bin lattice cannot read or write
            // outside.
            const double meas_dim = k == 0 ? g.meas_cols : g.meas_rows;
            hm_hi[k] = runtime::min_skip_nan(hm_hi[k], dim[k]);
            meas_hi[k] = runtime::min_skip_nan(meas_hi[k], meas_dim);
            const double len = runtime::min_skip_nan(hm_hi[k] - hm_lo[k], meas_hi[k] - meas_lo[k]);
            // Written with negations so that NaN fails too. One axis without at least two map
            // cells in the overlap drops the whole AP.
            if (!(hm_hi[k] > hm_lo[k]) || !(len >= 0) || !(hm_lo[k] >= 1) || !(meas_lo[k] >= 1)) {
                spans = false;
                break;
            }
            // Both ranges get the same length, since the copy loop advances them together.
            hm_hi[k] = hm_lo[k] + len;
            meas_hi[k] = meas_lo[k] + len;
        }
        if (!spans) continue;
        std::vector<double>& count = ap_band[i] == 0 ? count_a : count_bg;
        // Heat maps have rows along x; the count grid has rows along y.
        const std::size_t nx = idx(hm_hi[0] - hm_lo[0]) + 1, ny = idx(hm_hi[1] - hm_lo[1]) + 1;
        for (std::size_t ix = 0; ix < nx; ++ix) {
            for (std::size_t iy = 0; iy < ny; ++iy) {
                // A strict comparison: exactly -80 is not counted, and neither is a NaN cell.
                if (h(idx(hm_lo[0]) - 1 + ix, idx(hm_lo[1]) - 1 + iy) > kMinRssiDbm) {
                    count[(idx(meas_lo[1]) - 1 + iy) + mr * (idx(meas_lo[0]) - 1 + ix)] += 1;
                }
            }
        }
    }

    // Finds the spacing at which the heard area yields enough samples. 200 heard bins with 50
    // locations required give 4 bins per location; 1350 AP counts with 150 measurements required
    // give 9. The smaller ratio decides, so with 2 ft bins the spacing is 2 * sqrt(4) = 4 ft.
    auto spacing = [&](const std::vector<double>& count) {
        double meas = 0, locs = 0;
        for (double v : count) {
            meas += v;
            locs += v > 0 ? 1 : 0;
        }
        // A band heard nowhere sets no limit, so the other band or the accuracy decides.
        if (locs == 0) return std::numeric_limits<double>::infinity();
        return bin * std::sqrt(runtime::min_skip_nan(meas / num_meas_required, locs / num_loc_required));
    };
    const double acc = accuracy_ft.empty() ? std::nan("") : accuracy_ft.number_at(0);
    // The densest demand wins, so accuracy_ft acts as an upper limit on the spacing.
    const double ts = runtime::min_skip_nan(runtime::min_skip_nan(spacing(count_a), spacing(count_bg)), acc);
    // Reached when neither band is heard anywhere and no finite accuracy is given. The pixel
    // distance below is computed from ts and converted to indices, so it must be finite.
    if (!std::isfinite(ts)) {
        runtime::raise(kGridId, "Unexpected tick_spacing_ft: expected finite; observed " +
                                    bridge::variable_disp(Value::scalar(ts)));
    }
    // For 10 ft at 0.5 ft per pixel this is floor(10 / 0.55) = 18 pixels. The ticks may thus stand
    // closer than ts, but not closer than the minimum, which wins when ts is small.
    const double tsp = runtime::max_skip_nan(std::floor(ts / (cb * kTickOversampling)), kMinTickPixel);

    const std::size_t rows = idx(g.rows), cols = idx(g.cols);
    std::vector<double> is_tick(rows * cols, 0.0);
    const std::array<double, 2> size = {g.rows, g.cols};
    std::array<double, 2> num_tick{}, border{};
    for (std::size_t k = 0; k < 2; ++k) {
        num_tick[k] = std::floor(size[k] / tsp);
        // Shares the leftover pixels between the two sides. For 200 rows and a distance of 18
        // there are 11 ticks and a border of floor(25 / 2) = 12, so centres run from row 13 to row
        // 193.
        border[k] = std::floor((size[k] - tsp * (num_tick[k] - 1) + 2 * kHalfEdge + 1) / 2);
    }
    auto set_pixel = [&](double r, double c) {
        // Arms that would reach past the last row or column are clipped.
        if (r >= 1 && r <= g.rows && c >= 1 && c <= g.cols) is_tick[(idx(r) - 1) + rows * (idx(c) - 1)] = 1;
    };
    for (double kr = 0; kr < num_tick[0]; ++kr) {
        const double r = border[0] + 1 + kr * tsp;
        // The count bin under the pixel's far edge: row 13 at 0.5 ft ends at 6.5 ft, which lies in
        // 2 ft bin 4.
        const double mrow = std::floor(r * cb / bin) + 1;
        for (double kc = 0; kc < num_tick[1]; ++kc) {
            const double c = border[1] + 1 + kc * tsp;
            const double mcol = std::floor(c * cb / bin) + 1;
            // A far edge lying exactly on the end of the count grid gives one bin too many; such a
            // tick is skipped before the counts are read.
            if (!(mrow <= g.meas_rows && mcol <= g.meas_cols)) continue;
            const std::size_t m = (idx(mrow) - 1) + mr * (idx(mcol) - 1);
            // A tick is drawn only where at least one AP is heard in either band.
            if (count_a[m] == 0 && count_bg[m] == 0) continue;
            // Draws a plus sign five pixels high and wide; the centre is set by both arms.
            for (double d = -kHalfEdge; d <= kHalfEdge; ++d) {
                set_pixel(r + d, c);
                set_pixel(r, c + d);
            }
        }
    }
    std::vector<double> image(is_tick.size());
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = kTickValue * is_tick[i];
    const runtime::Dims dims(rows, cols);
    // The tick mask is stored beside the image because an update overwrites pixels and must put
    // the ticks back on top.
    return Value::make_struct({{"activeFloorId", active_floor_id},
                               {"calimage_size_pixel", Value::row({g.rows, g.cols})},
                               {"calimage_bin_ft", Value::scalar(cb)},
                               {"color_map", color_map},
                               {"is_tick", Value::from_vector(dims, std::move(is_tick))},
                               {"calimage", Value::from_vector(dims, std::move(image))},
                               {"tick_spacing_ft", Value::scalar(ts)}});
}

namespace {

// Bounds in feet or in 1-based pixels, both ends included for pixels, with y before x.
struct Box {
    double ylo, xlo, yhi, xhi;
};

// Feet to pixels, limited to the image, then snapped back to whole pixels.
void to_pixels(const Box& ft, double cb, double rows, double cols, Box& px, Box& snapped) {
    auto lim = [](double v, double hi) { return runtime::max_skip_nan(runtime::min_skip_nan(v, hi), 1.0); };
    // The low side rounds down and the high side up, so a partly touched pixel is included. At 0.5
    // ft per pixel, 3.2 to 4.1 ft becomes pixels 7 to 9, and the snapped box runs from 3.0 to 4.5
    // ft.
    px = {lim(std::floor(ft.ylo / cb) + 1, rows), lim(std::floor(ft.xlo / cb) + 1, cols), lim(std::ceil(ft.yhi / cb), rows),
          lim(std::ceil(ft.xhi / cb), cols)};
    snapped = {(px.ylo - 1) * cb, (px.xlo - 1) * cb, px.yhi * cb, px.xhi * cb};
}

// Adds, at every pixel, the sum of `loc` over the disk of radius w centred
// on it: each non-zero location is scattered along the rows of its disk
// through per-row differences, so the sums are exact.
std::vector<double> disk_sums(const std::vector<double>& loc, std::size_t h, std::size_t w_px, double w) {
    // Half-widths per |dy| from the test (dx/w)^2 + (dy/w)^2 <= 1 itself; the
    // left side grows with |dx|, so the bound is found by stepping.
    const double dymax = runtime::min_skip_nan(w, static_cast<double>(std::max(h, w_px)));
    // Indexed by the row distance from the centre. For w = 2 the half-widths are 2, 1 and 0.
    std::vector<double> half(idx(dymax) + 1);
    for (std::size_t a = 0; a < half.size(); ++a) {
        const double dy = static_cast<double>(a);
        auto inside = [&](double dx) { return (dx / w) * (dx / w) + (dy / w) * (dy / w) <= 1; };
        // The square root is only a first estimate; the two loops correct it by the exact test, so
        // rounding cannot add or lose an edge pixel. It may end at -1, meaning that the row holds
        // no pixel of the disk.
        double d = runtime::min_skip_nan(std::floor(std::sqrt(runtime::max_skip_nan(w * w - dy * dy, 0.0))), w);
        while (d + 1 <= w && inside(d + 1)) d += 1;
        while (d >= 0 && !inside(d)) d -= 1;
        half[a] = d;
    }
    // The extra column takes the subtraction at hi + 1 when a disk reaches the last pixel of a
    // row.
    std::vector<double> diff(h * (w_px + 1), 0.0);  // row-major rows of w_px + 1
    for (std::size_t c = 0; c < w_px; ++c) {
        for (std::size_t r = 0; r < h; ++r) {
            const double v = loc[r + h * c];
            if (v == 0) continue;
            // Compared before subtracting, because an unsigned difference would wrap near the
            // first row.
            const std::size_t r0 = r > half.size() - 1 ? r - (half.size() - 1) : 0;
            const std::size_t r1 = std::min(h - 1, r + half.size() - 1);
            for (std::size_t rr = r0; rr <= r1; ++rr) {
                const double hw = half[rr > r ? rr - r : r - rr];
                if (hw < 0) continue;
                const double lo = runtime::max_skip_nan(static_cast<double>(c) - hw, 0.0);
                const double hi = runtime::min_skip_nan(static_cast<double>(c) + hw, static_cast<double>(w_px - 1));
                // A value of 3 at column 5 with half-width 2 adds 3 at column 3 and subtracts it
                // at column 8; the running sum below then shows 3 in columns 3 to 7.
                diff[rr * (w_px + 1) + idx(lo)] += v;
                diff[rr * (w_px + 1) + idx(hi) + 1] -= v;
            }
        }
    }
    std::vector<double> sums(h * w_px, 0.0);
    for (std::size_t r = 0; r < h; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < w_px; ++c) {
            s += diff[r * (w_px + 1) + c];
            sums[r + h * c] = s;
        }
    }
    return sums;
}

}  // namespace

// Works with two boxes: the changed one, whose pixels are rewritten, and a larger one around it,
// from which samples are gathered. Apart from the image, the returned struct keeps the input's
// fields.
Value calimage_info_update(const Value& calimage_info, const Value& datamatrix, const Value& dataset_changed) {
    if (dataset_changed.empty()) return calimage_info;
    const double cb = calimage_info.field("calimage_bin_ft").number_at(0);
    const double ts = calimage_info.field("tick_spacing_ft").number_at(0);
    const Value& size_px = calimage_info.field("calimage_size_pixel");
    const double rows = size_px.number_at(0), cols = size_px.number_at(1);
    const std::string floor = calimage_info.field("activeFloorId").to_string();
    Value image = calimage_info.field("calimage");
    const Value& tick_v = calimage_info.field("is_tick");
    const std::size_t R = idx(rows), C = idx(cols);
    // Both arrays are indexed by calimage_size_pixel below, so their shapes must agree with it.
    if (image.rows() != R || image.numel() != R * C || tick_v.rows() != R || tick_v.numel() != R * C) {
        runtime::raise(runtime::ids::dims, "Unexpected calimage_info: expected images of calimage_size_pixel");
    }

    // Starts inverted, so that the first sample sets all four bounds.
    Box ft{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < dataset_changed.numel(); ++i) {
        const Value& xyz = dataset_changed.field("client_xyz_ft", i);
        if (xyz.numel() < 2) runtime::raise(runtime::ids::index, "Unexpected client_xyz_ft: expected x and y");
        const double x = xyz.number_at(0), y = xyz.number_at(1);
        ft = {runtime::min_skip_nan(ft.ylo, y), runtime::min_skip_nan(ft.xlo, x), runtime::max_skip_nan(ft.yhi, y), runtime::max_skip_nan(ft.xhi, x)};
    }
    // A sample colours pixels up to about ts away, so the box of changed samples grows by that
    // much.
    ft = {ft.ylo - ts, ft.xlo - ts, ft.yhi + ts, ft.xhi + ts};
    Box chg_px, chg_ft, edge_px, edge_ft;
    to_pixels(ft, cb, rows, cols, chg_px, chg_ft);
    // Pixels at the rim of the changed box also depend on samples up to ts outside it, hence the
    // second growth. Without it those pixels would lose coverage that comes from unchanged
    // neighbours.
    to_pixels({chg_ft.ylo - ts, chg_ft.xlo - ts, chg_ft.yhi + ts, chg_ft.xhi + ts}, cb, rows, cols, edge_px, edge_ft);
    if (chg_px.yhi < chg_px.ylo || chg_px.xhi < chg_px.xlo || edge_px.yhi < edge_px.ylo || edge_px.xhi < edge_px.xlo) {
        return calimage_info;  // an inverted box is empty
    }
    const std::size_t H = idx(edge_px.yhi - edge_px.ylo) + 1, W = idx(edge_px.xhi - edge_px.xlo) + 1;

    // The data matrix: empty before the first samples.
    std::size_t nc = 0, na = 0;
    runtime::View<double> order, band, xyz;
    std::vector<bool> on_floor;
    // With an empty data matrix nc stays 0, and the changed box is rewritten with nothing but its
    // ticks.
    if (!datamatrix.empty()) {
        const Value& ov = datamatrix.field("link_info").field("order");
        const Value& bv = datamatrix.field("ap_info").field("band");
        const Value& ci = datamatrix.field("client_info");
        const Value& fv = ci.field("floor_id");
        const Value& xv = ci.field("xyz_ft");
        nc = ov.rows();
        na = bv.numel();
        if (ov.numel() != nc * na || !fv.is_cell() || fv.numel() != nc || xv.rows() != nc || xv.cols() < 2) {
            runtime::raise(runtime::ids::dims, "Unexpected datamatrix: expected tables of one row per client and AP");
        }
        order = ov.view<double>();
        band = bv.view<double>();
        xyz = xv.view<double>();
        on_floor.resize(nc);
        // The floor is compared once per client here, since both band passes below need the
        // answer.
        for (std::size_t i = 0; i < nc; ++i) on_floor[i] = fv.cell_at(i).to_string() == floor;
    }

    std::vector<double> location(H * W, 0.0), coverage(H * W, 0.0);
    // b is both the pass number and the weight of its band. Added over the two passes, a pixel
    // gets 1 for band code 0, 2 for code 1 and 3 for both.
    for (int b = 1; b <= 2; ++b) {
        const double code = b == 1 ? 0 : 1;
        std::vector<double> loc(H * W, 0.0);
        bool any = false;
        for (std::size_t i = 0; i < nc; ++i) {
            if (!on_floor[i]) continue;
            // The number of APs of this band that have a positive order for the client, which is
            // its number of measurements.
            double heard = 0;
            for (std::size_t j = 0; j < na; ++j) {
                if (band[j] == code && order(i, j) > 0) heard += 1;
            }
            if (heard == 0) continue;
            const double x = xyz(i, 0), y = xyz(i, 1);
            // Stated as a condition to be met, so a NaN coordinate skips the client and does not
            // reach the index conversion.
            if (!(x >= edge_ft.xlo && x <= edge_ft.xhi && y >= edge_ft.ylo && y <= edge_ft.yhi)) continue;
            // The far edge of the box maps to H + 1, so the result is limited to the last row;
            // columns are treated alike.
            const double r = runtime::max_skip_nan(runtime::min_skip_nan(runtime::round_half_away((y - edge_ft.ylo) / cb + 1), double(H)), 1.0);
            const double c = runtime::max_skip_nan(runtime::min_skip_nan(runtime::round_half_away((x - edge_ft.xlo) / cb + 1), double(W)), 1.0);
            loc[(idx(r) - 1) + H * (idx(c) - 1)] = heard;  // the highest row wins
            any = true;
        }
        if (!any) continue;
        // Location mark: a 3x3 square around each location.
        std::vector<char> marked(H * W, 0);
        for (std::size_t c = 0; c < W; ++c) {
            for (std::size_t r = 0; r < H; ++r) {
                if (loc[r + H * c] == 0) continue;
                for (std::size_t cc = c > 0 ? c - 1 : 0; cc <= std::min(W - 1, c + 1); ++cc) {
                    for (std::size_t rr = r > 0 ? r - 1 : 0; rr <= std::min(H - 1, r + 1); ++rr) marked[rr + H * cc] = 1;
                }
            }
        }
        for (std::size_t p = 0; p < H * W; ++p) location[p] += marked[p] ? b : 0;
        // Coverage: the wide disk needs 3 measurements, the small one 1.
        const std::array<double, 2> radius = {ts, 0.15 * ts};
        // Thresholds count measurements, not places: one client hearing three APs covers the wide
        // disk on its own, while one hearing a single AP covers just the small disk.
        const std::array<double, 2> thresh = {3, 1};
        std::vector<char> covered(H * W, 0);
        for (std::size_t k = 0; k < 2; ++k) {
            // Radius in whole pixels, at least 1. With ts = 10 and 0.5 ft pixels the disks have
            // radii 20 and 3.
            const double w = runtime::max_skip_nan(std::ceil(radius[k] / cb), 1.0);
            const std::vector<double> sums = disk_sums(loc, H, W, w);
            for (std::size_t p = 0; p < H * W; ++p) covered[p] |= sums[p] >= thresh[k] ? 1 : 0;
        }
        for (std::size_t p = 0; p < H * W; ++p) coverage[p] += covered[p] ? b : 0;
    }

    const auto tick = tick_v.view<double>();
    auto out = image.mutable_view<double>();
    // Offset of the changed box inside the larger one; location and coverage are indexed by the
    // larger box, image and ticks by the whole floor.
    const std::size_t r0 = idx(chg_px.ylo - edge_px.ylo), c0 = idx(chg_px.xlo - edge_px.xlo);
    const std::size_t hr = idx(chg_px.yhi - chg_px.ylo) + 1, wc = idx(chg_px.xhi - chg_px.xlo) + 1;
    for (std::size_t c = 0; c < wc; ++c) {
        for (std::size_t r = 0; r < hr; ++r) {
            const std::size_t p = (r0 + r) + H * (c0 + c);
            // Location codes 1 to 3 move up to 4 to 6, so the maximum below always prefers a
            // location mark to coverage: a mark in the first band over coverage in both gives
            // max(4, 3) = 4.
            const double lv = location[p] > 0 ? location[p] + 3 : 0;
            double v = std::max(lv, coverage[p]);
            const std::size_t ir = idx(chg_px.ylo) - 1 + r, ic = idx(chg_px.xlo) - 1 + c;
            // Applied last, so ticks stay visible over any colour.
            if (tick(ir, ic) == 1) v = kTickValue;
            out(ir, ic) = v;
        }
    }
    // The pixels were written to a separate image value, which now replaces the one in the copied
    // struct.
    Value result = calimage_info;
    result.set_field("calimage", std::move(image));
    return result;
}

}  // namespace halqon::calibration
