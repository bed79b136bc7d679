/*
 * Raises when an input of a location request breaks its rule, with the observed value in the
 * message. Each check tests type and shape before it reads an element, so number_at is reached
 * only on a numeric array of the expected size. The rectangle check also needs AP records that are
 * already normalised, because it compares against their map rectangles. The checks share no state
 * and return nothing, so a caller learns of a bad input through the raised error alone.
 */
#include "location/location_inputs_validate.hpp"

#include <array>
#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "location/record_fields.hpp"
#include "location/value_range_validate.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::location {

using runtime::Value;
using namespace detail;

namespace {

std::string disp(const Value& v) { return bridge::variable_disp(v); }

bool numeric_of_shape(const Value& v, std::size_t rows, std::size_t cols) {
    return is_location_numeric(v) && has_shape(v, rows, cols);
}

// Off the grid only by more than the tolerance, so infinite and NaN bounds pass.
bool off_grid(double v, double bin_ft) {
    const double bins = v / bin_ft;
    // The tolerance counts bins, not feet. With bin_ft 4, a bound of 12 is 3 bins and passes,
    // while 10 is 2.5 bins, rounds to 3 and misses by 0.5.
    return std::fabs(bins - runtime::round_half_away(bins)) > 1e-10;
}

}  // namespace

void search_rectangle_ft_validate(const Value& search_rectangle_ft, double bin_ft,
                                  const NormalisedLocationInfo& location_info) {
    runtime::Frame frame("search_rectangle_ft_validate");
    const Value& rect = search_rectangle_ft;
    // The shape test stands first so that || stops before an element is read from a value too
    // small to hold it. Equal bounds pass.
    if (!numeric_of_shape(rect, 1, 4) || rect.number_at(0) > rect.number_at(2) ||
        rect.number_at(1) > rect.number_at(3)) {
        runtime::raise(ids::search_rectangle,
                       "Unexpected search_rectangle_ft: expected 1x4 numeric as [x1 y1 x2 y2] with x1<x2 and y1<y2; "
                       "observed " +
                           disp(rect));
    }
    const std::array<double, 4> r = {rect.number_at(0), rect.number_at(1), rect.number_at(2), rect.number_at(3)};
    for (double v : r) {
        if (off_grid(v, bin_ft)) {
            runtime::raise(ids::search_rectangle,
                           "Unexpected search_rectangle_ft: expected search_rectangle_ft to be a multiple of bin_ft; "
                           "observed search_rectangle_ft = " +
                               disp(rect) + " with bin_ft = " + disp(Value::scalar(bin_ft)));
        }
    }
    // Edges may touch: a map of [0 0 100 60] covers a search that ends at x = 100, but not one
    // that ends at 104. With no APs there is nothing to compare and the rectangle passes.
    for (std::size_t i = 0; i < location_info.aps.size(); ++i) {
        const std::array<double, 4> m = location_info.aps[i].map_rectangle_ft();
        if (r[0] < m[0] || r[1] < m[1] || r[2] > m[2] || r[3] > m[3]) {
            runtime::raise(ids::search_rectangle, element_subject("location_info", i) +
                                                      ").heatmap: expected it to cover search_rectangle_ft; observed " +
                                                      disp(Value::row(m)) + " vs " + disp(rect));
        }
    }
}

void min_power_dbm_validate(const Value& min_power_dbm) {
    runtime::Frame frame("min_power_dbm_validate");
    if (!numeric_of_shape(min_power_dbm, 1, 1)) {
        runtime::raise(ids::min_power,
                       "Unexpected min_power_dbm: expected scalar numeric; observed " + disp(min_power_dbm));
    }
    // Shape errors carry ids::min_power; the range test is the shared RSSI one and gets its own
    // identifier.
    rssi_value_validate(min_power_dbm, ids::rssi_value);
}

void rails_and_regions_line_info_validate(const Value& rails) {
    runtime::Frame frame("rails_and_regions_line_info_validate");
    // Accepted before the field test, which an empty value without these fields would fail.
    if (rails.empty()) return;
    static constexpr std::array<const char*, 3> kFields = {"start_idx", "bin_ft", "lineidx_count_xyidx"};
    // An extra field fails as much as a missing one.
    if (!has_exactly_fields(rails, kFields) || !has_shape(rails, 1, 1)) {
        runtime::raise(ids::rails, "Unexpected rails_and_regions_line_info: expected 1x1 struct with fields "
                                   "start_idx, bin_ft, lineidx_count_xyidx; observed " +
                                       disp(rails));
    }
    const Value& start_idx = rails.field("start_idx");
    if (!numeric_of_shape(start_idx, 1, 2)) {
        runtime::raise(ids::rails, "Unexpected rails_and_regions_line_info.start_idx: expected 1x2 numeric; observed " +
                                       disp(start_idx));
    }
    const Value& bin = rails.field("bin_ft");
    if (!numeric_of_shape(bin, 1, 1)) {
        runtime::raise(ids::rails,
                       "Unexpected rails_and_regions_line_info.bin_ft: expected 1x1 numeric; observed " + disp(bin));
    }
    if (!is_power_of_two(bin.number_at(0))) {
        runtime::raise(ids::rails,
                       "Unexpected rails_and_regions_line_info.bin_ft: expected bin_ft to always be a power of 2; "
                       "observed " +
                           disp(bin));
    }
    const Value& lines = rails.field("lineidx_count_xyidx");
    // Only the column count is fixed. The row count and the numbers in the rows are not examined
    // here.
    if (!is_location_numeric(lines) || lines.ndims() != 2 || lines.cols() != 4) {
        runtime::raise(ids::rails,
                       "Unexpected rails_and_regions_line_info.lineidx_count_xyidx: expected Nx4 numeric; observed " +
                           disp(lines));
    }
}

}  // namespace halqon::location
