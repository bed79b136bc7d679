/*
 * Unpacks the built-in antenna patterns into one table struct and looks up entries in it. Gains
 * are stored as run-length codes in tenths of a dB; decoding expands each cut, and symmetric
 * azimuth cuts are mirrored to a full circle. The gain matrices hold one column per entry, in the
 * same order as the names and bands, so the index found by a lookup selects the matching column.
 */
#include "radio/pattern_table.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "radio/pattern_table_data.hpp"
#include "runtime/error.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
namespace data = pattern_data;

// Decodes `count` gains from the run-length codes starting at `at`.
std::vector<double> decode(std::size_t at, std::size_t count) {
    std::vector<double> out;
    out.reserve(count);
    while (out.size() < count) {
        // Stops a cut whose start or length runs past the stored codes.
        if (at >= data::kCutTenthsCount) runtime::raise(runtime::ids::index, "Unexpected end of the pattern data");
        const int code = data::kCutTenths[at++];
        std::size_t n = 1;
        int tenths = code;
        // A code below -1000 is a repeat count followed by the value to repeat: -1003 then -25
        // yields three gains of -2.5. Any other code is itself one gain in tenths.
        if (code < -1000) {
            n = static_cast<std::size_t>(-1000 - code);
            tenths = data::kCutTenths[at++];
        }
        for (std::size_t k = 0; k < n; ++k) out.push_back(tenths / 10.0);
    }
    // The last run may overshoot count, which would mean that it reaches into the next cut; each
    // cut has to end on a run boundary.
    if (out.size() != count) runtime::raise(runtime::ids::index, "Unexpected run across two pattern cuts");
    return out;
}

// Angles k * 1 deg for k = first..last; 90 and 360 of them land exactly on
// pi/2 and 2pi.
Value degree_grid(int first, int last) {
    constexpr double kRadPerDeg = 3.141592653589793 / 180.0;
    std::vector<double> v;
    for (int k = first; k <= last; ++k) v.push_back(k * kRadPerDeg);
    return Value::col(v);
}

}  // namespace

Value read_pattern_table() {
    constexpr std::size_t n = data::kEntryCount;
    std::vector<Value> names(n);
    std::vector<double> band(n), outdoor(n);
    std::vector<double> az_gain(data::kAzimuthCount * n), el_gain(data::kElevationCount * n);
    for (std::size_t k = 0; k < n; ++k) {
        const data::Entry& e = data::kEntries[k];
        names[k] = Value::text(e.name);
        band[k] = e.band;
        outdoor[k] = e.is_outdoor;
        // Columns lie one after another in memory, so entry k starts k whole columns in.
        double* az = az_gain.data() + k * data::kAzimuthCount;
        if (e.azimuth_symmetric) {
            // A symmetric cut stores only 0 to 180 degrees. The rest is read backward: 181 takes
            // the gain at 179, and 359 the one at 1.
            const std::vector<double> half = decode(e.azimuth_at, 181);
            for (std::size_t j = 0; j <= 180; ++j) az[j] = half[j];
            for (std::size_t j = 181; j < 360; ++j) az[j] = half[360 - j];
        } else {
            const std::vector<double> full = decode(e.azimuth_at, 360);
            std::copy(full.begin(), full.end(), az);
        }
        // Repeats 0 degrees at 360 so that the grid closes and an angle just under a full turn has
        // a neighbour on both sides.
        az[360] = az[0];
        const std::vector<double> el = decode(e.elevation_at, data::kElevationCount);
        std::copy(el.begin(), el.end(), el_gain.data() + k * data::kElevationCount);
    }
    // Numbers 0..4 name the first five entries, then 100 + k names entry k.
    Value number_to_name = Value::cell(5 + n, 2);
    const std::size_t rows = 5 + n;
    for (std::size_t r = 0; r < rows; ++r) {
        // The first five rows and the rows after them both start at entry 0, so those entries
        // appear under two numbers: row 0 gives number 0 and row 5 gives 101, both naming entry 0.
        const std::size_t entry = r < 5 ? r : r - 5;
        number_to_name.set_cell(r, Value::scalar(r < 5 ? double(r) : double(100 + entry + 1)));
        // The cell array is column-major, so adding rows moves from the number column to the name
        // column.
        number_to_name.set_cell(r + rows, names[entry]);
    }
    return Value::make_struct({
        {"antenna_name", Value::cell_col(names)},
        {"band", Value::col(band)},
        {"is_outdoor", Value::col(outdoor)},
        {"azimuth_angle_rad", degree_grid(0, 360)},
        {"azimuth_gain_db", Value::from_vector(runtime::Dims(data::kAzimuthCount, n), std::move(az_gain))},
        {"elevation_angle_rad", degree_grid(-90, 90)},
        {"elevation_gain_db", Value::from_vector(runtime::Dims(data::kElevationCount, n), std::move(el_gain))},
        {"antenna_number_to_name", number_to_name},
    });
}

bool is_antenna_name_text(const Value& antenna_name) { return antenna_name.is_row_text(); }

std::optional<std::size_t> pattern_table_find(const Value& pattern_table, const Value& band,
                                              const Value& antenna_name) {
    // A band that is not a single number, or a name that is not row text, counts as not found and
    // raises no error.
    if (!(band.is_numeric() || band.is_logical()) || band.numel() != 1 || !is_antenna_name_text(antenna_name)) {
        return std::nullopt;
    }
    const double b = band.scalar_value();
    const Value& names = pattern_table.field("antenna_name");
    const auto bands = pattern_table.field("band").view<double>();
    const auto wanted = antenna_name.view<char16_t>();
    // Bounded by both lists, so a table with columns of unequal length is not read past its end.
    // If two entries share band and name, the first wins.
    for (std::size_t k = 0; k < names.numel() && k < bands.size(); ++k) {
        if (bands[k] != b) continue;
        const Value& name = names.cell_at(k);
        if (!name.is_row_text()) continue;
        const auto have = name.view<char16_t>();
        // The four-iterator form also compares lengths, so a mere prefix does not match; case
        // matters.
        if (std::equal(have.begin(), have.end(), wanted.begin(), wanted.end())) return k;
    }
    return std::nullopt;
}

}  // namespace halqon::radio
