/*
 * Looks up the bin of an estimate in the exclusion mask and, if it is excluded, scans the snap
 * list once for the closest point; separately, it bisects on the half-width of a square of bins to
 * size the error radius. Estimates enter and leave the snapping 0-based, but the work in between
 * is 1-based like the snap list. A malformed snap list raises nothing while the estimate's bin is
 * free.
 */
#include "location/rails_and_regions_line_apply.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "location/record_fields.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

const Value& snap_field(const Value& rails, const char* name) {
    const Value* v = rails.is_struct() ? rails.find_field(name) : nullptr;
    if (!v) detail::raise_missing_field("rails_and_regions_line_info", name);
    return *v;
}

// 0-based bin of a 1-based continuous coordinate, or none when it is NaN or off the grid.
bool bin_of(double x, std::size_t n, std::size_t& out) {
    const double r = runtime::round_half_away(x);
    // The negated range also refuses NaN, before the cast to an unsigned type. With n = 10, x =
    // 0.5 rounds to 1 and gives bin 0, while 10.5 rounds to 11 and is off the grid.
    if (!(r >= 1 && r <= static_cast<double>(n))) return false;
    out = static_cast<std::size_t>(r) - 1;
    return true;
}

}  // namespace

std::array<double, 2> rails_and_regions_line_apply(const Value& rails, const std::array<double, 2>& xy_idx0,
                                                   std::span<const std::uint8_t> is_exclusion, std::size_t nx,
                                                   std::size_t ny, const std::array<double, 2>& start_idx,
                                                   double bin_ft) {
    runtime::Frame frame("rails_and_regions_line_apply");
    const std::array<double, 2> x = {xy_idx0[0] + 1, xy_idx0[1] + 1};
    std::size_t i = 0, j = 0;
    if (!bin_of(x[0], nx, i) || !bin_of(x[1], ny, j)) {
        runtime::raise(runtime::ids::index,
                       "Unexpected xy_idx0: expected an estimate inside the location grid; observed " +
                           bridge::variable_disp(Value::row({xy_idx0[0], xy_idx0[1]})));
    }
    if (!is_exclusion[i + j * nx]) return xy_idx0;

    const Value& lines = snap_field(rails, "lineidx_count_xyidx");
    const auto snap_start = detail::pair_of(snap_field(rails, "start_idx"), "start_idx");
    const double snap_bin = detail::scalar_of(snap_field(rails, "bin_ft"), "bin_ft");
    if (!lines.is_numeric() || lines.ndims() != 2 || lines.cols() < 4) {
        runtime::raise(runtime::ids::dims,
                       "Unexpected rails_and_regions_line_info.lineidx_count_xyidx: expected Nx4 numeric; observed " +
                           bridge::variable_disp(lines));
    }
    const std::size_t p = lines.rows();
    if (p == 0) {
        runtime::raise(ids::empty_snap_list,
                       "Unexpected rails_and_regions_line_info.lineidx_count_xyidx: expected a snap point for an "
                       "estimate in an excluded bin; observed " +
                           bridge::variable_disp(lines));
    }
    // The values lie column by column, so with p rows x starts at 2 * p (third column) and y at 3
    // * p (fourth).
    const std::vector<double> l = lines.to_doubles();
    // Onto the grid's coordinates; on the grid's own bin this is the plain
    // shift by the difference of the two start indices.
    const auto convert = [&](double index, std::size_t axis) {
        if (snap_bin == bin_ft) return index + (snap_start[axis] - start_idx[axis]);
        // Goes from a snap index to feet on the global grid, then to an index of this grid. With
        // snap_bin 2, bin_ft 1 and both starts 1, index 1 gives (1 + 1 - 1.5) * 2 / 1 + 1.5 - 1 =
        // 1.5, midway between fine bins 1 and 2, which the coarse bin covers.
        return (index + snap_start[axis] - 1.5) * snap_bin / bin_ft + 1.5 - start_idx[axis];
    };
    double best_d = std::nan("");
    // The first snap point stands if every distance is NaN; p > 0 here, so it exists. In the loop
    // the first distance that is a number replaces the NaN in best_d, and the strict comparison
    // then keeps the earlier of two equally near points.
    std::array<double, 2> best_xy = {convert(l[2 * p], 0), convert(l[3 * p], 1)};
    for (std::size_t k = 0; k < p; ++k) {
        const double px = convert(l[2 * p + k], 0), py = convert(l[3 * p + k], 1);
        const double dx = px - x[0], dy = py - x[1];
        const double d = dx * dx + dy * dy;
        if (!std::isnan(d) && (std::isnan(best_d) || d < best_d)) {
            best_d = d;
            best_xy = {px, py};
        }
    }
    return {best_xy[0] - 1, best_xy[1] - 1};
}

double location_probability_compute_err(const std::array<double, 2>& xy_ft, const std::array<double, 2>& start_ft,
                                        double bin_ft, std::span<const double> probability, std::size_t nx,
                                        std::size_t ny) {
    runtime::Frame frame("location_probability_compute_err");
    const double b = bin_ft;
    // The 1-based bin holding the estimate: with start 0, bin 2 and x = 5 ft, (5 - 0 - 1) / 2 = 2
    // gives bin 3, which spans 4 to 6 ft.
    const double c[2] = {runtime::round_half_away((xy_ft[0] - start_ft[0] - b / 2) / b) + 1,
                         runtime::round_half_away((xy_ft[1] - start_ft[1] - b / 2) / b) + 1};
    const double n[2] = {static_cast<double>(nx), static_cast<double>(ny)};
    double err_min = 0, err_max = std::fmax(n[0], n[1]);
    // Enough steps to shrink the bracket to one bin. With a longer side of 8 there are 3: if
    // half-width 4 holds enough, 2 does not and 3 does, err_max ends at 3 and the radius is 4
    // bins. If no tested square holds enough, err_max stays at the longer side.
    const double iter_num = std::ceil(std::log2(err_max - err_min));
    for (double it = 0; it < iter_num; ++it) {
        const double m = std::ceil((err_min + err_max) / 2);
        // The square of 2m + 1 bins around c, clipped to the grid; an estimate
        // that is NaN covers the whole grid, as the clipping passes over NaN.
        double lo[2], hi[2];
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::fmax(c[a] - m, 1);
            hi[a] = std::fmin(c[a] + m, n[a]);
        }
        double inside = 0;
        // A centre far off the grid leaves lo above hi: c = -5 with m = 3 gives lo 1 and hi -2.
        // Such a square counts as 0, and the negative bound is not cast to an unsigned type.
        if (lo[0] <= hi[0] && lo[1] <= hi[1]) {
            const auto i0 = static_cast<std::size_t>(lo[0]) - 1, i1 = static_cast<std::size_t>(hi[0]);
            const auto j0 = static_cast<std::size_t>(lo[1]) - 1, j1 = static_cast<std::size_t>(hi[1]);
            std::size_t j = j0;
            // Four columns at a time: each column still sums its rows in order.
            for (; j + 4 <= j1; j += 4) {
                double col[4] = {0, 0, 0, 0};
                for (std::size_t i = i0; i < i1; ++i)
                    for (std::size_t q = 0; q < 4; ++q) col[q] += probability[i + (j + q) * nx];
                for (double v : col) inside += v;
            }
            for (; j < j1; ++j) {
                double column = 0;
                for (std::size_t i = i0; i < i1; ++i) column += probability[i + j * nx];
                inside += column;
            }
        }
        if (inside > 0.95) {
            err_max = m;
        } else {
            err_min = m;
        }
    }
    return b * std::fmax(2, err_max + 1);
}

}  // namespace halqon::location
