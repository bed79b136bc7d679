/*
 * Checks the planning records and returns a copy in which a missing elevation_rad is filled with
 * 0. The order matters: the array's shape is tested first, then the default is added, and only
 * then are the field names and each record's values checked, so records without a tilt are
 * accepted. With checking off the default is still filled in, but field names and values are not
 * examined.
 */
#include "planning/ap_planning_info_validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "bridge/value_display.hpp"
#include "radio/antenna.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using runtime::Value;

constexpr const char* kId = "plan_info_get_ap_plan_impl03:system";
constexpr std::array<std::string_view, 5> kFields{"band", "tx_power_dbm", "antenna_name", "mac_data_rate_mbps",
                                                  "elevation_rad"};
constexpr std::array<std::u16string_view, 4> kRatesA{u"10-12", u"15-18", u"18-24", u"24-27"};
constexpr std::array<std::u16string_view, 5> kRatesBg{u"0.8", u"5", u"6", u"8-9", u"10"};

[[noreturn]] void fail(const std::string& text, const Value& observed) {
    runtime::raise(kId, "Unexpected ap_planning_info; " + text + "; observed " + bridge::variable_disp(observed));
}

[[noreturn]] void fail_record_array(const Value& records) { fail("expected non-empty Nx1 struct", records); }

bool numeric_scalar(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 1; }
bool one_row_text(const Value& v) { return v.is_char() && v.ndims() == 2 && v.rows() == 1; }

// Equal counts together with every expected name being present rule out extra fields; the order of
// the fields does not matter.
bool has_exactly_the_fields(const Value& records) {
    const auto& names = records.field_names();
    if (names.size() != kFields.size()) return false;
    return std::all_of(kFields.begin(), kFields.end(), [&](std::string_view f) { return records.has_field(f); });
}

template <std::size_t N>
bool listed(const std::array<std::u16string_view, N>& keywords, const Value& text) {
    // The whole text must equal a keyword: "8-9" is listed for band 1, but "8" or "8-9 " with a
    // trailing space is not.
    const std::u16string s = text.to_u16string();
    return std::find(keywords.begin(), keywords.end(), s) != keywords.end();
}

void check_record(const Value& records, std::size_t e) {
    const std::string at = "ap_planning_info{" + std::to_string(e + 1) + ",1}";
    const Value& band = records.field("band", e);
    // The shape is tested first, so scalar_value is read only from a 1x1 number. A NaN band equals
    // neither 0 nor 1 and fails.
    if (!numeric_scalar(band) || !(band.scalar_value() == 0 || band.scalar_value() == 1)) {
        fail("expected " + at + ".band to contain 0 or 1", band);
    }
    // The band must be settled before the antenna and the rate, as both are judged against it.
    const bool band_a = band.scalar_value() == 0;
    const Value& tx = records.field("tx_power_dbm", e);
    // A power that is not finite has no link budget.
    if (!numeric_scalar(tx) || !std::isfinite(tx.scalar_value())) fail("expected numeric " + at + ".tx_power_dbm", tx);
    const auto for_band = [&](const Value& v) { return bridge::variable_disp(v) + " for band " + bridge::variable_disp(band); };
    const Value& name = records.field("antenna_name", e);
    // The name is wrapped in a one-element cell for the lookup; an empty result means no known
    // antenna for this band. The text test comes first so that the lookup gets only one-row text.
    if (!one_row_text(name) || radio::antenna_call::known_idx(band, Value::cell_col({name})).empty()) {
        runtime::raise(kId, "Unexpected ap_planning_info; expected " + at +
                                ".antenna_name to contain a known antenna string matching its band; observed " +
                                for_band(name));
    }
    const Value& rate = records.field("mac_data_rate_mbps", e);
    // The same text can be right for one band and wrong for the other: "18-24" passes with band 0
    // and fails with band 1, "6" the reverse.
    if (!one_row_text(rate) || !(band_a ? listed(kRatesA, rate) : listed(kRatesBg, rate))) {
        runtime::raise(kId, "Unexpected ap_planning_info; expected " + at +
                                ".mac_data_rate_mbps to contain 10-12, 15-18, 18-24, 24-27 for band = 0, or 0.8, 5, "
                                "6, 8-9, 10 for band = 1; observed " +
                                for_band(rate));
    }
    const Value& tilt = records.field("elevation_rad", e);
    if (!numeric_scalar(tilt)) fail("expected numeric " + at + ".elevation_rad", tilt);
}

}  // namespace

Value ap_planning_info_validate(bool checking, const Value& in) {
    runtime::Frame frame("ap_planning_info_validate");
    if (checking && !(in.is_struct() && in.ndims() == 2 && in.cols() == 1 && !in.empty())) fail_record_array(in);
    // The default is written to this copy, so the caller's records stay as they were.
    Value out = in;
    const std::size_t rows = in.rows();
    // A non-struct gets to this point only with checking off, and still fails if it has rows, as
    // it cannot hold the field. An input without rows needs no default and passes by.
    if (rows > 0 && !(in.is_struct() && in.has_field("elevation_rad"))) {
        // Only a record array can take the default tilt.
        if (!in.is_struct()) fail_record_array(in);
        for (std::size_t e = 0; e < rows; ++e) out.set_field("elevation_rad", Value::scalar(0), e);
    }
    if (!checking) return out;
    // Tested on out rather than in, so four fields without the tilt pass as five. An unknown field
    // in the tilt's place still fails, since the default then makes six.
    if (!has_exactly_the_fields(out)) {
        fail("expected non-empty Nx1 struct with fields 'band', 'tx_power_dbm', 'antenna_name', 'mac_data_rate_mbps' "
             "and 'elevation_rad'",
             out);
    }
    for (std::size_t e = 0; e < out.numel(); ++e) check_record(out, e);
    return out;
}

}  // namespace halqon::planning
