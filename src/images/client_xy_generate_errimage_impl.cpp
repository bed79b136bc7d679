/*
 * Draws how well location estimates do across a floor: each true position is scored by the share
 * of its neighbours whose estimate fell within the error threshold, and the scores are spread over
 * a pixel grid as colour indices. The grid is derived first, then a neighbourhood radius from the
 * spread of the true positions, then the scores, then a linear surface or a single mean. Pixels
 * are held in file order for writing and copied to column order for the contour, which is the
 * result.
 */
#include "images/client_xy_generate_errimage_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/image_extract_contour_impl.hpp"
#include "images/heatimage_tables.hpp"
#include "runtime/error.hpp"
#include "runtime/griddata.hpp"
#include "runtime/image_file.hpp"
#include "runtime/predicates.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

// Index 0 is white (no score); 1..20 run from dark red through yellow to green.
constexpr std::array<Rgb, 21> kErrimageColormap{{
    {1, 1, 1},     {0.1, 0, 0},   {0.2, 0, 0},   {0.3, 0, 0},   {0.4, 0, 0},   {0.5, 0, 0},
    {0.6, 0, 0},   {0.7, 0, 0},   {0.8, 0, 0},   {0.9, 0, 0},   {1, 0, 0},     {1, 0.2, 0},
    {1, 0.4, 0},   {1, 0.6, 0},   {1, 0.8, 0},   {1, 1, 0},     {0.8, 1, 0.8}, {0.6, 1, 0.6},
    {0.4, 1, 0.4}, {0.2, 0.8, 0.2}, {0, 0.6, 0},
}};

// Below this many points the plain pair loop is as quick as the buckets.
constexpr std::size_t kBucketMinPoints = 4096;

// A 1x0 char passes, and that is how a caller asks for no file while checking is on; a 0x0 char
// fails on its row count.
bool is_row_string(const Value& v) { return v.is_char() && v.ndims() == 2 && v.rows() == 1; }

// Zero rows pass, so an empty point list is valid input and yields an image of index 0.
bool is_nx2_numeric(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.cols() == 2; }

bool is_exactly(const Value& v, std::size_t rows, std::size_t cols) {
    return v.is_numeric() && v.ndims() == 2 && v.rows() == rows && v.cols() == cols;
}

void check_inputs(const Value& est, const Value& tru, const Value& filename, const Value& filename_legend,
                  const Value& size_yx, const Value& thresh) {
    using bridge::variable_disp;
    if (!is_nx2_numeric(est)) {
        runtime::raise("client_xy_generate_errimage_impl03:system",
                       "Unexpected estimated_xy_ft: expected Nx2 numeric; observed " + variable_disp(est));
    }
    if (!is_nx2_numeric(tru)) {
        runtime::raise("client_xy_generate_errimage_impl04:system",
                       "Unexpected true_xy_ft: expected Nx2 numeric; observed " + variable_disp(tru));
    }
    if (tru.rows() != est.rows()) {
        runtime::raise("client_xy_generate_errimage_impl10:system",
                       "Unexpected true_xy_ft: expected same number of rows as estimated_xy_ft; observed " +
                           variable_disp(tru) + " and " + variable_disp(est));
    }
    if (!is_row_string(filename)) {
        runtime::raise("client_xy_generate_errimage_impl05:system",
                       "Unexpected filename: expected string; observed " + variable_disp(filename));
    }
    if (!is_row_string(filename_legend)) {
        runtime::raise("client_xy_generate_errimage_impl10:system",
                       "Unexpected filename_legend: expected string; observed " + variable_disp(filename_legend));
    }
    if (!is_exactly(size_yx, 1, 2)) {
        runtime::raise("client_xy_generate_errimage_impl06:system",
                       "Unexpected image_size_yx_ft: expected 1x2 numeric; observed " + variable_disp(size_yx));
    }
    if (!is_exactly(thresh, 1, 1)) {
        runtime::raise("client_xy_generate_errimage_impl08:system",
                       "Unexpected err_thresh_m: expected 1x1 numeric; observed " + variable_disp(thresh));
    }
}

// What the kernel stands on whatever the checks: two point lists of one
// length and the numbers it reads.
void guard_sizes(const Value& est, const Value& tru, const Value& size_yx, const Value& thresh) {
    // Runs even with input checking off. The caller reads y at offset n of the true positions,
    // with n taken from the estimates, so a shorter list would be read past its end.
    if (est.ndims() != 2 || tru.ndims() != 2 || est.cols() != 2 || tru.cols() != 2 || est.rows() != tru.rows()) {
        runtime::raise(runtime::ids::dims, "Unexpected point lists: expected two Nx2 arrays of one length; observed " +
                                               bridge::variable_disp(est) + " and " + bridge::variable_disp(tru));
    }
    if (size_yx.numel() < 2 || thresh.numel() < 1) {
        runtime::raise(runtime::ids::index, "Unexpected image_size_yx_ft or err_thresh_m: expected 2 and 1 numbers");
    }
}

// Strictly closer than r, by the square root as the distance is defined; the
// squares decide everything but a thin band around r, where the root does.
inline bool closer_than(double dx, double dy, double r, double r2_low, double r2_high) noexcept {
    // A NaN difference makes d2 NaN, which fails both comparisons and then the root test, so such
    // a pair is not close.
    const double d2 = dx * dx + dy * dy;
    if (d2 < r2_low) return true;
    if (d2 > r2_high) return false;
    return std::sqrt(d2) < r;
}

// Precomputed squares for one radius, set apart by a relative 1e-9 to cover rounding. For r = 15
// they are 225 minus and plus 2.25e-7, and only a squared distance between them costs a root.
struct RadiusBand {
    double r, low, high;
    explicit RadiusBand(double radius) : r(radius), low(radius * radius * (1 - 1e-9)), high(radius * radius * (1 + 1e-9)) {}
    bool holds(double dx, double dy) const noexcept { return closer_than(dx, dy, r, low, high); }
};

// Visits each pair once and credits both points, about 8.4 million tests for 4096 points. The
// output vectors must come in as zeros, since it adds to them.
void count_pairs(std::span<const double> x, std::span<const double> y, const std::vector<bool>& within,
                 const RadiusBand& band, std::vector<double>& neighbours, std::vector<double>& good) {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (band.holds(x[i] - x[i], y[i] - y[i])) {  // itself, unless its position is not finite
            neighbours[i] += 1;
            good[i] += within[i];
        }
        double nb = 0, ok = 0;
        const double xi = x[i], yi = y[i];
        const double wi = within[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (band.holds(x[j] - xi, y[j] - yi)) {
                nb += 1;
                ok += within[j];
                neighbours[j] += 1;
                good[j] += wi;
            }
        }
        neighbours[i] += nb;
        good[i] += ok;
    }
}

// The same counts through strips of width just over the radius along x, each
// sorted by y: a neighbour lies in the point's strip or the two beside it,
// within the radius in y.
void count_bucketed(std::span<const double> x, std::span<const double> y, const std::vector<bool>& within,
                    const RadiusBand& band, double xmin, std::vector<double>& neighbours, std::vector<double>& good) {
    // Needs finite coordinates and xmin as the least x: strip numbers come from a cast of a floor,
    // and the sort needs y values that can be ordered.
    const std::size_t n = x.size();
    // The small excess keeps rounding in the division from putting a neighbour two strips away.
    // With r = 15 and xmin = 0, x = 14.9 falls in strip 0 and x = 29.8 in strip 1, 14.9 apart and
    // still found.
    const double width = band.r * (1 + 1e-6);
    std::vector<std::int64_t> strip(n);
    for (std::size_t k = 0; k < n; ++k) strip[k] = static_cast<std::int64_t>(std::floor((x[k] - xmin) / width));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return strip[a] != strip[b] ? strip[a] < strip[b] : y[a] < y[b];
    });
    std::vector<std::int64_t> s_strip(n);
    std::vector<double> s_y(n);
    for (std::size_t k = 0; k < n; ++k) {
        s_strip[k] = strip[order[k]];
        s_y[k] = y[order[k]];
    }
    // Slightly more than the radius, so the y window may admit a few extra points but loses none;
    // band.holds makes the decision.
    const double reach = band.r * (1 + 1e-6);
    for (std::size_t i = 0; i < n; ++i) {
        double nb = 0, ok = 0;
        // Strip -1 or one past the last gives an empty range, so the edges need no special case.
        // Point i meets itself in its own strip and counts as its own neighbour, as in
        // count_pairs.
        for (std::int64_t s = strip[i] - 1; s <= strip[i] + 1; ++s) {
            // First entry of strip s with y >= y_i - reach, up to the last with y <= y_i + reach.
            const auto lo = std::lower_bound(s_strip.begin(), s_strip.end(), s);
            const auto hi = std::upper_bound(lo, s_strip.end(), s);
            const auto b = static_cast<std::size_t>(lo - s_strip.begin());
            const auto e = static_cast<std::size_t>(hi - s_strip.begin());
            std::size_t k = static_cast<std::size_t>(
                std::lower_bound(s_y.begin() + static_cast<std::ptrdiff_t>(b), s_y.begin() + static_cast<std::ptrdiff_t>(e),
                                 y[i] - reach) -
                s_y.begin());
            for (; k < e && s_y[k] <= y[i] + reach; ++k) {
                const std::size_t j = order[k];
                if (band.holds(x[j] - x[i], y[j] - y[i])) {
                    nb += 1;
                    ok += within[j];
                }
            }
        }
        // Assigned, not added: each pair is met from both ends here, so the loop for i alone gives
        // its full count.
        neighbours[i] = nb;
        good[i] = ok;
    }
}

// Positions that are all finite, at least two apart, and all on one line
// (decided exactly) span no triangle.
bool all_on_one_line(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return false;
    }
    // Finds a second point that differs from the first, since two equal points define no line. For
    // (0,0), (0,0), (1,1), (2,2) it stops at b = 2, and only the last point is left to test.
    std::size_t b = 1;
    while (b < n && x[b] == x[0] && y[b] == y[0]) ++b;
    if (b == n) return true;
    for (std::size_t k = b + 1; k < n; ++k) {
        if (runtime::orient2d(x[0], y[0], x[b], y[b], x[k], y[k]) != 0) return false;
    }
    return true;
}

// Rows compared exactly; a row holding NaN equals none.
std::size_t distinct_positions(std::span<const double> x, std::span<const double> y) {
    // NaN rows are counted apart because they would break the ordering the sort relies on. Rows
    // (1,2), (1,2), (0,3), (-0,3) and two with NaN give 2 + 2 = 4.
    std::vector<std::pair<double, double>> rows;
    std::size_t with_nan = 0;
    rows.reserve(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (std::isnan(x[k]) || std::isnan(y[k])) {
            ++with_nan;
        } else {
            rows.emplace_back(x[k] == 0 ? 0.0 : x[k], y[k] == 0 ? 0.0 : y[k]);  // -0 equals 0
        }
    }
    std::sort(rows.begin(), rows.end());
    return with_nan + static_cast<std::size_t>(std::unique(rows.begin(), rows.end()) - rows.begin());
}

// Pixel index of a score: none (NaN) 0, else ceil(20 * score) with the score
// held to 1e-10..1 first, so that a score of 0 still gets 1.
inline std::uint8_t score_index(double v) noexcept {
    // Must come first, as a NaN would pass through the clamp into the integer cast. Otherwise 0.5
    // gives 10, 0.51 gives ceil(10.2) = 11 and 1 gives 20.
    if (std::isnan(v)) return 0;
    const double c = std::min(std::max(v, 1e-10), 1.0);
    return static_cast<std::uint8_t>(std::ceil(20 * c));
}

}  // namespace

ErrimageGrid errimage_grid(const Value& image_size_yx_ft) {
    const double size_y_ft = image_size_yx_ft.number_at(0), size_x_ft = image_size_yx_ft.number_at(1);
    // Picks the pixel size that splits the area into about 20000 squares: 100 by 200 ft gives 1 ft
    // and 100 x 200 pixels. Rounding up makes very thin floors larger, such as 0.1 by 200000 ft
    // with 1 x 200000, hence the limit below.
    const double bin_ft = std::sqrt(size_y_ft * size_x_ft / 20000);
    const double ny = std::ceil(size_y_ft / bin_ft), nx = std::ceil(size_x_ft / bin_ft);
    const bool extent_ok = std::isfinite(size_y_ft) && std::isfinite(size_x_ft) && size_y_ft > 0 && size_x_ft > 0;
    // The comparison is negated so that a NaN pixel count is refused too, before the casts to
    // size_t.
    if (!extent_ok || !(ny * nx <= kErrimageMaxPixels)) {
        runtime::raise("client_xy_generate_errimage_impl12:system",
                       "Unexpected image_size_yx_ft: expected a finite positive extent of at most 33554432 pixels; "
                       "observed " +
                           bridge::variable_disp(image_size_yx_ft));
    }
    return {bin_ft, static_cast<std::size_t>(ny), static_cast<std::size_t>(nx)};
}

// Radius of a circle that would hold 20 points at the average density of the bounding box, but at
// least 15 ft. For 100 points over 100 by 200 ft, 200 square feet each, it is sqrt(4000 / pi),
// about 35.7 ft.
double errimage_average_ft(std::span<const double> true_x, std::span<const double> true_y) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN stands for no value yet, which the skip-NaN helpers pass over. If no usable coordinate
    // turns up, the root is NaN and the result is 15.
    double xmin = nan, xmax = nan, ymin = nan, ymax = nan;
    for (std::size_t k = 0; k < true_x.size(); ++k) {
        xmin = runtime::min_skip_nan(xmin, true_x[k]);
        xmax = runtime::max_skip_nan(xmax, true_x[k]);
        ymin = runtime::min_skip_nan(ymin, true_y[k]);
        ymax = runtime::max_skip_nan(ymax, true_y[k]);
    }
    const double mean_area_per_loc = (xmax - xmin) * (ymax - ymin) / static_cast<double>(true_x.size());
    return runtime::max_skip_nan(15.0, std::sqrt(20 * mean_area_per_loc / runtime::kPi));
}

// The score of a point is its good neighbours over all its neighbours, itself included when its
// position is finite: 3 good of 4 give 0.75, later pixel index 15. Both counting routes give the
// same numbers, so the choice between them affects speed alone.
std::vector<double> errimage_dot_percent(std::span<const double> true_x, std::span<const double> true_y,
                                         const std::vector<bool>& within, double average_ft) {
    const std::size_t n = true_x.size();
    if (true_y.size() != n || within.size() != n) {
        runtime::raise(runtime::ids::dims, "Unexpected point lists of different lengths");
    }
    std::vector<double> neighbours(n, 0), good(n, 0);
    const RadiusBand band(average_ft);
    // With a finite radius a point at a non-finite position is no one's
    // neighbour, not even its own (its differences are NaN), so the buckets
    // take the finite points alone and the others keep no neighbours.
    std::vector<std::size_t> finite;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    bool bucketed = n >= kBucketMinPoints && std::isfinite(average_ft);
    if (bucketed) {
        for (std::size_t k = 0; k < n; ++k) {
            if (std::isfinite(true_x[k]) && std::isfinite(true_y[k])) {
                finite.push_back(k);
                xmin = std::min(xmin, true_x[k]);
                xmax = std::max(xmax, true_x[k]);
            }
        }
    }
    // Strip numbers must stay well inside the integers.
    bucketed = bucketed && (finite.empty() || (xmax - xmin) / average_ft < 1e15);
    if (bucketed) {
        const std::size_t m = finite.size();
        std::vector<double> fx(m), fy(m), fnb(m, 0), fgood(m, 0);
        std::vector<bool> fwithin(m);
        for (std::size_t k = 0; k < m; ++k) {
            fx[k] = true_x[finite[k]];
            fy[k] = true_y[finite[k]];
            fwithin[k] = within[finite[k]];
        }
        count_bucketed(fx, fy, fwithin, band, xmin, fnb, fgood);
        for (std::size_t k = 0; k < m; ++k) {
            neighbours[finite[k]] = fnb[k];
            good[finite[k]] = fgood[k];
        }
    } else {
        count_pairs(true_x, true_y, within, band, neighbours, good);
    }
    std::vector<double> score(n);
    // A point without neighbours gives 0 / 0, a NaN that marks it as having no score.
    for (std::size_t k = 0; k < n; ++k) score[k] = good[k] / neighbours[k];
    return score;
}

ErrimageResult client_xy_generate_errimage_impl(const Value& estimated_xy_ft, const Value& true_xy_ft,
                                                const Value& filename, const Value& filename_legend,
                                                const Value& image_size_yx_ft, const Value& err_thresh_m) {
    runtime::Frame frame("client_xy_generate_errimage_impl");
    if (bridge::input_checking_enabled()) {
        check_inputs(estimated_xy_ft, true_xy_ft, filename, filename_legend, image_size_yx_ft, err_thresh_m);
    }
    guard_sizes(estimated_xy_ft, true_xy_ft, image_size_yx_ft, err_thresh_m);

    const ErrimageGrid grid = errimage_grid(image_size_yx_ft);
    // Coordinates are in feet and the threshold in metres, so 3 m becomes about 9.84 ft.
    const double err_thresh_ft = err_thresh_m.number_at(0) / runtime::kMPerFt;
    const std::size_t n = estimated_xy_ft.rows(), ny = grid.ny, nx = grid.nx;
    const std::vector<double> est = estimated_xy_ft.to_doubles(), tru = true_xy_ft.to_doubles();
    const std::span<const double> tx(tru.data(), n), ty(tru.data() + n, n);

    // Pixels in file order: row r (y = r pixels, the smallest y first), then x.
    std::vector<std::uint8_t> pixel_rows(ny * nx, 0);
    if (n > 0) {
        std::vector<bool> within(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double dx = est[k] - tx[k], dy = est[n + k] - ty[k];
            // An error equal to the threshold counts as within; a NaN estimate does not, so the
            // point still lowers its neighbours' scores.
            within[k] = std::sqrt(dx * dx + dy * dy) <= err_thresh_ft;
        }
        // Neighbourhoods are drawn around the true positions; the estimates matter only through
        // within.
        const std::vector<double> score = errimage_dot_percent(tx, ty, within, errimage_average_ft(tx, ty));

        std::vector<double> px(n), py(n);
        for (std::size_t k = 0; k < n; ++k) {
            px[k] = tx[k] / grid.bin_ft;
            py[k] = ty[k] / grid.bin_ft;
        }
        // Fewer than four distinct positions, or positions along one line
        // (a corridor walk), span no surface: the mean score everywhere.
        if (distinct_positions(px, py) < 4 || all_on_one_line(px, py)) {
            // One NaN score makes the mean NaN and the whole image index 0. Scores 1, 0.5 and 0
            // give 0.5, index 10.
            const double mean = std::accumulate(score.begin(), score.end(), 0.0) / static_cast<double>(n);
            std::fill(pixel_rows.begin(), pixel_rows.end(), score_index(mean));
        } else {
            // Pixel (r, c) samples the point (c, r), not the pixel's centre.
            std::vector<double> xq(nx), yq(ny);
            // Starts at 1, so the first pixel samples one bin_ft from the origin on each axis.
            std::iota(xq.begin(), xq.end(), 1.0);
            std::iota(yq.begin(), yq.end(), 1.0);
            // The surface is taken as x fastest, the order of pixel_rows; where it is NaN the
            // pixel becomes white.
            const std::vector<double> surface = runtime::griddata_linear_grid(px, py, score, xq, yq);
            for (std::size_t q = 0; q < surface.size(); ++q) pixel_rows[q] = score_index(surface[q]);
        }
    }

    Value errimage_idx0 = Value::zeros(ClassId::UInt8, Dims(ny, nx));
    {
        std::uint8_t* out = errimage_idx0.mutable_view<std::uint8_t>().data();
        for (std::size_t r = 0; r < ny; ++r)
            for (std::size_t c = 0; c < nx; ++c) out[r + ny * c] = pixel_rows[r * nx + c];
    }
    // One pixel for each score colour, indices 1 to 20; white is left out.
    Value legend = Value::zeros(ClassId::UInt8, Dims(1, 20));
    for (std::size_t k = 0; k < 20; ++k) legend.mutable_view<std::uint8_t>().data()[k] = static_cast<std::uint8_t>(k + 1);
    const Value colormap = padded_colormap(kErrimageColormap);

    if (!filename.empty()) {
        runtime::write_or_raise(
            "client_xy_generate_errimage_impl09:system",
            [&] { runtime::imwrite_rows(pixel_rows, ny, nx, colormap, filename); },
            [&] {
                return "Unexpected inability to imwrite errimage " + bridge::variable_disp(errimage_idx0) +
                       " with color map " + bridge::variable_disp(colormap) + " to " + bridge::variable_disp(filename);
            });
    }
    if (!filename_legend.empty()) {
        runtime::imwrite_or_raise("client_xy_generate_errimage_impl11:system", legend, colormap, filename_legend, [&] {
            return "Unexpected inability to imwrite errimage legend " + bridge::variable_disp(legend) +
                   "  with color map " + bridge::variable_disp(colormap) + " to " +
                   bridge::variable_disp(filename_legend);
        });
    }
    // The contour is taken from the indices in memory, so it is returned even when both filenames
    // are empty.
    return {geometry::image_extract_contour_impl(errimage_idx0).image_contour};
}

}  // namespace halqon::images
