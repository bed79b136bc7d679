/*
 * Checks a struct array of AP records and narrows it to the records whose band and antenna name
 * the antenna table knows. Each field is first gathered across the records, either stacked into
 * one matrix or listed as a cell column, so a check looks at the whole column at once and the
 * first one that fails raises its own identifier. The field-presence test has to come before the
 * gathering, which reads the fields by name. Most checks run only while input checking is enabled,
 * but the row count of the bands is tested on every call that gets as far as the selection.
 */
#include "radio/ap_info_validate.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "radio/antenna.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {
namespace {

using runtime::raise;
using runtime::Value;

// The message of ap_info_validate02 spells out these same names by hand, so a change here needs
// the same change there.
constexpr const char* kFields[] = {"mac_address",   "floor_id",     "xyz_ft", "azimuth_rad",
                                   "elevation_rad", "tx_power_dbm", "band",   "antenna_name"};

std::string disp(const Value& v) { return bridge::variable_disp(v); }

// Non-empty and every element equal to x.
bool equals(const Value& v, double x) {
    // An empty or non-numeric mode therefore equals neither 0 nor 1: it gets no empty-set shortcut
    // and no one-record limit.
    if (!(v.is_numeric() || v.is_logical() || v.is_char()) || v.empty()) return false;
    for (std::size_t i = 0; i < v.numel(); ++i)
        if (v.number_at(i) != x) return false;
    return true;
}

bool has_all_fields(const Value& ap_info) {
    // Fields beyond the required ones are accepted.
    if (!ap_info.is_struct()) return false;
    for (const char* f : kFields)
        if (!ap_info.has_field(f)) return false;
    return true;
}

// The records' values of one field, in record order.
std::vector<Value> values_of(const Value& ap_info, const char* field) {
    std::vector<Value> v;
    v.reserve(ap_info.numel());
    for (std::size_t e = 0; e < ap_info.numel(); ++e) v.push_back(ap_info.field(field, e));
    return v;
}

// Joins the values by rows, so a record holding a 2x1 value shows up as an extra row: three
// records with heights 1, 2 and 1 stack to four rows.
Value stacked(const Value& ap_info, const char* field) { return runtime::vertcat(values_of(ap_info, field)); }
// Keeps each record's value in a cell of its own, so texts of different lengths need not fit one
// matrix.
Value listed(const Value& ap_info, const char* field) { return Value::cell_col(values_of(ap_info, field)); }

bool numeric_2d(const Value& v, std::size_t cols) { return v.is_numeric() && v.ndims() == 2 && v.cols() == cols; }

// No value below lo and none above hi; a NaN passes.
bool within(const Value& v, double lo, double hi) {
    // An empty value passes as well, since the loop never runs; the row count check has to catch
    // it.
    for (std::size_t i = 0; i < v.numel(); ++i) {
        const double x = v.number_at(i);
        if (x < lo || x > hi) return false;
    }
    return true;
}

// A stacked field of more or fewer rows than records would make positions in
// it select the wrong records.
void check_one_row_per_record(const Value& stacked_values, const char* field, std::size_t records) {
    if (stacked_values.rows() != records) {
        raise("ap_info_validate12:system", std::string("Unexpected ") + field +
                                               " length: expected one row per ap_info record (" +
                                               std::to_string(records) + "); observed " + disp(stacked_values));
    }
}

void check_numeric_column(const Value& ap_info, const char* field, double lo, double hi, const char* identifier,
                          const std::string& text) {
    const Value v = stacked(ap_info, field);
    // The shape test comes first and short-circuits, so elements are read as numbers only once the
    // value is known to be numeric.
    if (!numeric_2d(v, 1) || !within(v, lo, hi)) raise(identifier, text + disp(v));
    check_one_row_per_record(v, field, ap_info.numel());
}

void check_records(const Value& ap_info, const Value& allowable_len_mode, const Value& band,
                   const Value& antenna_name) {
    // Only mode 1 limits the row count; with mode 0 a 5x1 set passes, while a 1x5 set fails in
    // either mode.
    const bool one_record = equals(allowable_len_mode, 1);
    if (ap_info.ndims() != 2 || ap_info.cols() != 1 || (one_record && ap_info.rows() != 1)) {
        raise("ap_info_validate03:system",
              "Unexpected ap_info size: expected 1 column and if allowable_len_mode == 1, then 1 row; observed "
              "ap_info = " +
                  disp(ap_info) + ", with allowable_len_mode = " + disp(allowable_len_mode));
    }
    const Value mac = listed(ap_info, "mac_address");
    if (!mac.is_cellstr())
        raise("ap_info_validate04:system",
              "Unexpected mac_address: expected cell array of strings; observed " + disp(mac));
    const Value floor = listed(ap_info, "floor_id");
    if (!floor.is_cellstr())
        raise("ap_info_validate10:system",
              "Unexpected floor_id: expected cell array of strings; observed " + disp(floor));
    const Value xyz = stacked(ap_info, "xyz_ft");
    if (!numeric_2d(xyz, 3))
        raise("ap_info_validate05:system", "Unexpected xyz_ft: expected numeric Nx3; observed " + disp(xyz));
    check_one_row_per_record(xyz, "xyz_ft", ap_info.numel());
    // Both bounds are accepted, so 0 and a full turn pass although they are the same direction.
    check_numeric_column(ap_info, "azimuth_rad", 0, 6.283185307179586, "ap_info_validate06:system",
                         "Unexpected azimuth_rad: expected numeric Nx1 between 0 and 2pi inclusive; observed "
                         "azimuth_rad = ");
    check_numeric_column(ap_info, "elevation_rad", -3.141592653589793, 3.141592653589793, "ap_info_validate11:system",
                         "Unexpected elevation_rad: expected numeric Nx1 between -pi and pi inclusive; observed "
                         "elevation_rad = ");
    check_numeric_column(ap_info, "tx_power_dbm", -10, 30, "ap_info_validate07:system",
                         "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed ");
    // A NaN power is not between the bounds either, though the range test lets
    // it through: every level computed from it would be NaN, then clamped into
    // a plausible map. It fails the same check.
    {
        // check_numeric_column has already established a numeric column with one row per record,
        // so the elements can be read directly.
        const Value power = stacked(ap_info, "tx_power_dbm");
        for (std::size_t i = 0; i < power.numel(); ++i) {
            if (std::isnan(power.number_at(i))) {
                raise("ap_info_validate07:system",
                      "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed " +
                          disp(power));
            }
        }
    }
    bool bands_ok = numeric_2d(band, 1);
    // Stops at the first bad element and reads none if the shape was wrong; a NaN fails because it
    // equals neither 0 nor 1.
    for (std::size_t i = 0; bands_ok && i < band.numel(); ++i) {
        const double b = band.number_at(i);
        bands_ok = b == 0 || b == 1;
    }
    if (!bands_ok)
        raise("ap_info_validate08:system", "Unexpected band; expected numeric Nx1 of 0 or 1 ; observed " + disp(band));
    check_one_row_per_record(band, "band", ap_info.numel());
    if (!antenna_name.is_cellstr()) {
        raise("ap_info_validate09:system",
              "Unexpected antenna_name: expected cell array of strings; observed " + disp(antenna_name));
    }
}

}  // namespace

ApInfoValidation ap_info_validate(const Value& ap_info, const Value& allowable_len_mode) {
    runtime::Frame frame("ap_info_validate");
    const bool checking = bridge::input_checking_enabled();
    // Must precede any field access, so that a missing field is reported with this identifier.
    if (checking && !has_all_fields(ap_info)) {
        raise("ap_info_validate02:system",
              "Unexpected ap_info: expected a struct array with fields: mac_address, floor_id, xyz_ft, azimuth_rad, "
              "elevation_rad, tx_power_dbm, band, antenna_name; observed " +
                  disp(ap_info));
    }
    // Returns before the column check, so an empty set of any shape is accepted in mode 0. In mode
    // 1 an empty set goes on and, with checking enabled, fails the one-row test.
    if (equals(allowable_len_mode, 0) && ap_info.empty()) return {ap_info, Value()};

    const Value band = stacked(ap_info, "band");
    const Value antenna_name = listed(ap_info, "antenna_name");
    if (checking) check_records(ap_info, allowable_len_mode, band, antenna_name);
    // The band positions select records, whether or not the checks ran.
    check_one_row_per_record(band, "band", ap_info.numel());

    // The positions count from 1, and records with an unknown band and antenna pair are dropped
    // without an error. If only the second of three records is unknown, valid_idx holds 1 and 3,
    // and the result has those two records in that order.
    Value valid_idx = antenna_call::known_idx(band, antenna_name);
    const std::vector<std::size_t> rows = runtime::positions_from_value(valid_idx, ap_info.rows());
    const std::size_t first_column[] = {0};
    // valid_idx can be moved out here because the selection works from rows, which was derived
    // from it beforehand.
    return {runtime::select_rows_cols(ap_info, rows, first_column), std::move(valid_idx)};
}

}  // namespace halqon::radio
