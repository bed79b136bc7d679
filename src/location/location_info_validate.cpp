/*
 * Checks the caller's struct array of APs if asked to, then reduces it to the typed records the
 * location works on, and can turn those back into a struct array with shifted maps. Checking stops
 * at the first bad element by raising an error. Normalising makes one pass that gathers the
 * smallest bin, an off-grid flag and the APs with a map, then takes in the rails' bin and rounds
 * the start points. The rebuild at the end picks elements by the index kept in each record, so it
 * needs the same struct array that was normalised.
 */
#include "location/location_info_validate.hpp"

#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "location/record_fields.hpp"
#include "location/value_range_validate.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::location {

using runtime::Value;
using namespace detail;

namespace {

// The order here must match the Field enum below: field_positions is given this list, and its
// result is indexed by the enum.
constexpr std::array<const char*, 8> kFields = {
    "start_ft",           "bin_ft",      "heatmap",             "plmodel_stddev_db",
    "heatmap_tx_power_dbm", "ap_rssi_dbm", "client_tx_power_dbm", "client_tx_power_dbm_is_swept"};
enum Field : std::size_t { kStart, kBin, kHeatmap, kStddev, kHeatmapTx, kRssi, kClientTx, kSwept };

std::string disp(const Value& v) { return bridge::variable_disp(v); }

bool numeric_of_shape(const Value& v, std::size_t rows, std::size_t cols) {
    return is_location_numeric(v) && has_shape(v, rows, cols);
}

// The text starts with a closing bracket because it completes the subject that element_subject
// leaves open at the element number.
[[noreturn]] void raise_element(std::size_t e, const char* text, const Value& shown) {
    runtime::raise(ids::location_info_element, element_subject("location_info", e) + text + disp(shown));
}

// Each shape is checked before its number is read, so number_at(0) below only sees 1x1 numeric
// values.
void check_element(const Value& info, const std::array<std::size_t, 8>& pos, std::size_t e) {
    const auto f = [&](Field k) -> const Value& { return info.field_at(pos[k], e); };
    const Value& start = f(kStart);
    if (!numeric_of_shape(start, 1, 2)) raise_element(e, ").start_ft: expected 1x2 numeric; observed ", start);
    const Value& bin = f(kBin);
    if (!numeric_of_shape(bin, 1, 1)) raise_element(e, ").bin_ft: expected 1x1 numeric; observed ", bin);
    if (!is_power_of_two(bin.number_at(0))) {
        raise_element(e, ").bin_ft: expected bin_ft to always be a power of 2; observed ", bin);
    }
    const Value& heatmap = f(kHeatmap);
    if (!is_location_numeric(heatmap) || heatmap.ndims() != 2) {
        raise_element(e, ").heatmap: expected 2D numeric; observed ", heatmap);
    }
    const Value& heatmap_tx = f(kHeatmapTx);
    if (!numeric_of_shape(heatmap_tx, 1, 1)) {
        raise_element(e, ").heatmap_tx_power_dbm: expected 1x1 numeric; observed ", heatmap_tx);
    }
    known_tx_power_validate(heatmap_tx, ids::tx_power_value);
    const Value& rssi = f(kRssi);
    if (!numeric_of_shape(rssi, 1, 1)) raise_element(e, ").ap_rssi_dbm: expected 1x1 numeric; observed ", rssi);
    // NaN is a legal reading, meaning the AP did not hear the client, so only a real number goes
    // through the value check.
    if (!std::isnan(rssi.number_at(0))) rssi_value_validate(rssi, ids::rssi_value);
    const Value& client_tx = f(kClientTx);
    if (!numeric_of_shape(client_tx, 1, 1)) {
        raise_element(e, ").client_tx_power_dbm: expected 1x1 numeric; observed ", client_tx);
    }
    known_tx_power_validate(client_tx, ids::tx_power_value);
    const Value& swept = f(kSwept);
    // A wrong class or shape becomes NaN, which equals neither 0 nor 1, so the one test below
    // rejects it along with wrong numbers.
    const double s = numeric_of_shape(swept, 1, 1) ? swept.number_at(0) : std::nan("");
    if (!(s == 0 || s == 1)) raise_element(e, ").client_tx_power_dbm_is_swept: expected 0 or 1; observed ", swept);
    // Elements are checked in ascending order, so element 0 has already passed the test above when
    // later ones are compared with it. Flags 1, 1, 0 raise at the third element.
    const Value& first = info.field_at(pos[kSwept], 0);
    if (s != first.number_at(0)) {
        runtime::raise(ids::location_info_element,
                       element_subject("location_info", e) +
                           ").client_tx_power_dbm_is_swept: expected client_tx_power_dbm_is_swept to always be the "
                           "same; observed " +
                           disp(swept) + " vs " + disp(first));
    }
}

void check_location_info(const Value& info) {
    if (!has_exactly_fields(info, kFields) || info.ndims() != 2 || info.rows() < 1 || info.cols() != 1) {
        runtime::raise(ids::location_info,
                       "Unexpected location_info: expected non-empty Nx1 struct array with fields start_ft, bin_ft, "
                       "heatmap, plmodel_stddev_db, heatmap_tx_power_dbm, ap_rssi_dbm, client_tx_power_dbm, "
                       "client_tx_power_dbm_is_swept; observed " +
                           disp(info));
    }
    const auto pos = field_positions(info, "location_info", kFields);
    for (std::size_t e = 0; e < info.numel(); ++e) check_element(info, pos, e);
}

// The map a kept AP brings must be one the location's kernels can read.
const Value& readable_heatmap(const Value& heatmap) {
    // This runs with the checks off too, where it is what keeps other classes and shapes out of
    // the kept records. shifted_heatmap relies on it when it reads any map that is not double as
    // int8.
    if (!is_location_numeric(heatmap)) {
        runtime::raise(runtime::ids::klass,
                       "Unexpected heatmap: expected double or int8 values; observed " + disp(heatmap));
    }
    if (heatmap.ndims() != 2) {
        runtime::raise(runtime::ids::dims, "Unexpected heatmap: expected a 2-D matrix; observed " + disp(heatmap));
    }
    return heatmap;
}

}  // namespace

// A 10x5 map with bin 4 starting at (0, 8) gives [0 8 40 28].
std::array<double, 4> LocationAp::map_rectangle_ft() const {
    return {start_ft[0], start_ft[1], start_ft[0] + bin_ft * static_cast<double>(heatmap.rows()),
            start_ft[1] + bin_ft * static_cast<double>(heatmap.cols())};
}

NormalisedLocationInfo location_info_validate(bool input_checking_enable, const Value& location_info,
                                              const Value& rails_and_regions_line_info) {
    runtime::Frame frame("location_info_validate");
    if (input_checking_enable) check_location_info(location_info);
    const auto pos = field_positions(location_info, "location_info", kFields);
    const std::size_t n = location_info.numel();
    const auto f = [&](Field k, std::size_t e) -> const Value& { return location_info.field_at(pos[k], e); };

    NormalisedLocationInfo out;
    // NaN gives way to the first real bin in min_skip_nan. It remains when there are no elements
    // and no rails.
    out.bin_ft = std::nan("");
    bool off_grid = false;
    for (std::size_t e = 0; e < n; ++e) {
        const double bin = scalar_of(f(kBin, e), "bin_ft");
        const auto start = pair_of(f(kStart, e), "start_ft");
        out.bin_ft = runtime::min_skip_nan(out.bin_ft, bin);
        // Each start is tested against its own AP's bin, not the common one: 10 with bin 4 leaves
        // 2 and sets the flag.
        off_grid = off_grid || runtime::mod_floored(start[0], bin) != 0 || runtime::mod_floored(start[1], bin) != 0;
        const Value& heatmap = f(kHeatmap, e);
        // The skip comes after the bin and grid tests, so an AP without a map still counts in
        // both: with bins 8 and 4, the common bin is 4 even if the second map is empty.
        if (heatmap.empty()) continue;
        LocationAp ap;
        ap.heatmap = readable_heatmap(heatmap);
        ap.start_ft = start;
        ap.bin_ft = bin;
        ap.plmodel_stddev_db = f(kStddev, e);
        ap.heatmap_tx_power_dbm = scalar_of(f(kHeatmapTx, e), "heatmap_tx_power_dbm");
        ap.ap_rssi_dbm = scalar_of(f(kRssi, e), "ap_rssi_dbm");
        ap.client_tx_power_dbm = scalar_of(f(kClientTx, e), "client_tx_power_dbm");
        ap.client_tx_power_dbm_is_swept = scalar_of(f(kSwept, e), "client_tx_power_dbm_is_swept");
        // A map made at 20 dBm for a client sending at 15 dBm gets a shift of -5.
        ap.shift_db = ap.client_tx_power_dbm - ap.heatmap_tx_power_dbm;
        ap.index = e;
        out.aps.push_back(std::move(ap));
    }
    // The rails can only lower the common bin: APs at 8 with rails at 4 give 4.
    if (!rails_and_regions_line_info.empty()) {
        static constexpr std::array<const char*, 1> kBinField = {"bin_ft"};
        const auto rails_bin = field_positions(rails_and_regions_line_info, "rails_and_regions_line_info", kBinField);
        out.bin_ft = runtime::min_skip_nan(out.bin_ft,
                                           scalar_of(rails_and_regions_line_info.field_at(rails_bin[0]), "bin_ft"));
    }
    if (off_grid) {
        // Only the origin moves, by at most half a bin; the map's values stay where they are.
        out.starts_rounded = true;
        // Halves round away from zero: with bin 4, a start of 10 is 2.5 bins and becomes 12, and
        // -10 becomes -12.
        for (LocationAp& ap : out.aps)
            for (double& s : ap.start_ft) s = ap.bin_ft * runtime::round_half_away(s / ap.bin_ft);
    }
    return out;
}

// The result is double even for an int8 map, so -128 with a shift of -5 gives -133 instead of
// leaving the int8 range.
Value shifted_heatmap(const LocationAp& ap) {
    Value out = Value::zeros(runtime::ClassId::Double, ap.heatmap.dims());
    auto dst = out.mutable_view<double>();
    if (ap.heatmap.is_double()) {
        const auto src = ap.heatmap.view<double>();
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i] + ap.shift_db;
    } else {
        const auto src = ap.heatmap.view<std::int8_t>();
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = static_cast<double>(src[i]) + ap.shift_db;
    }
    return out;
}

Value location_info_value(const Value& location_info, const NormalisedLocationInfo& normalised) {
    std::vector<std::size_t> kept;
    kept.reserve(normalised.aps.size());
    for (const LocationAp& ap : normalised.aps) kept.push_back(ap.index);
    Value out = runtime::gather(location_info, runtime::Dims(kept.size(), 1), kept);
    const auto pos = field_positions(out, "location_info", kFields);
    for (std::size_t k = 0; k < normalised.aps.size(); ++k) {
        const LocationAp& ap = normalised.aps[k];
        // Writes go to position k, not ap.index, since gathering closed the gaps: if the second of
        // three APs was dropped, the third is now element 1.
        out.set_field_at(pos[kHeatmap], shifted_heatmap(ap), k);
        if (normalised.starts_rounded) out.set_field_at(pos[kStart], Value::row({ap.start_ft[0], ap.start_ft[1]}), k);
    }
    return out;
}

}  // namespace halqon::location
