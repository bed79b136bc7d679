/*
 * Fills in defaults and, while input checking is on, rejects arguments of the wrong type or shape.
 * Each failed check raises its own identifier with the observed value appended, and the first
 * failure ends the call, so the order of the tests decides which error a caller sees. flag_is_true
 * stands apart: it never raises and gives an answer for unchecked values too.
 */
#include "survey/site_survey_validate.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bridge/value_display.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "runtime/error.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;

bool is_numeric_scalar(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 1; }

// The orientation counts: a 3x1 column is refused.
bool is_numeric_1x3(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 3; }

// The shape is tested first so that element 0 exists when it is read. NaN equals neither number
// and is refused.
bool is_zero_or_one(const Value& v) {
    if (!is_numeric_scalar(v)) return false;
    const double x = v.number_at(0);
    return x == 0 || x == 1;
}

// Text and value are joined as they are, so each text ends in "observed " with its trailing space.
[[noreturn]] void fail(const char* id, const char* text, const Value& observed) {
    runtime::raise(id, std::string(text) + bridge::variable_disp(observed));
}

}  // namespace

// A vector is true only as a whole: [1 2] is true, [1 0] is false. NaN differs from zero and so
// counts as true.
bool flag_is_true(const Value& flag) {
    if (flag.empty()) return false;
    // Flags arrive unchecked when checking is off; a struct, for example, then reads as false
    // instead of failing in number_at.
    if (!flag.is_numeric() && !flag.is_logical() && !flag.is_char()) return false;
    for (std::size_t i = 0; i < flag.numel(); ++i)
        if (flag.number_at(i) == 0) return false;
    return true;
}

// Defaults are set first, then checked like given values, so an empty cut-off or bin limit passes.
// bin_ft has no default, and an empty one fails while checking is on.
SiteSurveyValidation site_survey_validate(bool input_checking_enable, const Value& bin_ft,
                                          const Value& rssi_heatmap_cutoff_dbm, const Value& heatmap_bin_num_max,
                                          const Value& floorplan_info, const Value& is_heatmap_location,
                                          const Value& is_heatmap_site_survey) {
    runtime::Frame frame("site_survey_validate");
    SiteSurveyValidation out;
    out.rssi_heatmap_cutoff_dbm = rssi_heatmap_cutoff_dbm.empty() ? Value::scalar(-112) : rssi_heatmap_cutoff_dbm;
    out.heatmap_bin_num_max = heatmap_bin_num_max.empty() ? Value::scalar(50000) : heatmap_bin_num_max;
    if (input_checking_enable) {
        if (!is_numeric_scalar(bin_ft))
            fail("site_survey_impl06:system", "Unexpected bin_ft; expected scalar numeric; observed ", bin_ft);
        if (!is_numeric_scalar(out.rssi_heatmap_cutoff_dbm))
            fail("site_survey_impl07:system", "Unexpected rssi_heatmap_cutoff_dbm; expected scalar numeric; observed ",
                 out.rssi_heatmap_cutoff_dbm);
        if (!is_numeric_scalar(out.heatmap_bin_num_max))
            fail("site_survey_impl08:system", "Unexpected heatmap_bin_num_max; expected scalar numeric; observed ",
                 out.heatmap_bin_num_max);
        if (!is_zero_or_one(is_heatmap_location))
            fail("site_survey_impl10:system", "Unexpected is_heatmap_location: expected 0 or 1; observed ",
                 is_heatmap_location);
        if (!is_zero_or_one(is_heatmap_site_survey))
            fail("site_survey_impl11:system", "Unexpected is_heatmap_site_survey: expected 0 or 1; observed ",
                 is_heatmap_site_survey);
    }
    // Runs with checking on or off, since callers use the returned floor plan; the switch is
    // passed along as 1 or 0. Coming last, it reports its errors only after the other arguments
    // have passed.
    out.floorplan_info =
        radio::floorplan_info_validate(floorplan_info, Value::scalar(input_checking_enable ? 1 : 0));
    return out;
}

// Tests type and shape only; whether the handle belongs to an open survey is decided later by the
// store's lookup.
void handle_validate(const Value& handle) {
    if (!is_numeric_scalar(handle))
        fail("site_survey_impl04:system", "Unexpected handle: expected numeric scalar; observed ", handle);
}

void plmodel_validate(const Value& plmodel) {
    if (!is_numeric_1x3(plmodel))
        fail("site_survey_impl05:system", "Unexpected plmodel; expected empty or 1x3 numeric; observed ", plmodel);
}

// The tests sit in one lambda so that every kind of mismatch leads to the same error below.
void plmodel_info_validate(const Value& plmodel_info) {
    const auto valid = [&] {
        if (!plmodel_info.is_struct() || plmodel_info.ndims() != 2 || plmodel_info.rows() != 1 ||
            plmodel_info.cols() != 1)
            return false;
        static constexpr std::array<std::string_view, 3> kNames = {"a", "bg", "client_tx_power_dbm_is_swept"};
        const auto& names = plmodel_info.field_names();
        // Equal counts plus every expected name found means exactly these three fields, in any
        // order; a fourth field is refused here.
        if (names.size() != kNames.size()) return false;
        for (std::string_view n : kNames)
            if (std::find(names.begin(), names.end(), n) == names.end()) return false;
        // The fields are read only now that their names are known to exist.
        return is_numeric_1x3(plmodel_info.field("a")) && is_numeric_1x3(plmodel_info.field("bg")) &&
               is_zero_or_one(plmodel_info.field("client_tx_power_dbm_is_swept"));
    };
    if (!valid())
        fail("site_survey_impl12:system",
             "Unexpected plmodel_info; expected 1x1 struct with fields a, bg each containing 1x3 numeric and "
             "client_tx_power_dbm_is_swept containing 0 or 1; observed ",
             plmodel_info);
}

}  // namespace halqon::survey
