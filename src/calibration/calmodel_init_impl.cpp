/*
 * Builds the record that a new calibration model starts from. Empty or absent optional inputs
 * first take their defaults, then the floor plan goes through validation and, when input checking
 * is on, the other inputs are checked in a fixed order. The plan is filtered, the APs are
 * validated, and a heat map predicted without walls and without survey samples gives the first
 * image. The values are paired with the names of calmodel_fields() by position, so the two orders
 * must agree. Nothing is stored here: the record and the heavy-wall flag go back to the caller.
 */
#include "calibration/calmodel_init_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "calibration/calimage_info.hpp"
#include "calibration/calmodel_impl.hpp"
#include "radio/ap_info_validate.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/site_survey_impl.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// Inclusive bound on the smaller of the two image sides: [1 200] passes, [0.5 200] fails.
constexpr double kMinImageDimensionFeet = 1;
// Both accuracy bounds are inclusive, so 1 and 1000 pass while 0.5 and 1001 fail.
constexpr double kMinAccuracyLevel = 1;
constexpr double kMaxAccuracyLevel = 1000;

// Callers test this before they read element 0, so that read is within range.
bool numeric_scalar(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 1; }
bool numeric_1xn(const Value& v, std::size_t n) {
    return v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == n;
}
// The comparison is exact, so 0.5 and NaN are both refused.
bool zero_or_one(const Value& v) {
    if (!numeric_scalar(v)) return false;
    const double x = v.number_at(0);
    return x == 0 || x == 1;
}

// Appends the display of the refused value, which is why the texts passed in end with "observed ".
// It does not return, so the first failing check decides the error.
[[noreturn]] void fail(const char* id, const std::string& text, const Value& v) {
    runtime::raise(id, text + bridge::variable_disp(v));
}

// Empty counts as not given, so a caller can skip an optional input in the middle of the list. A
// default then passes through the same checks as a given value.
Value or_default(const Value& v, Value def) { return v.empty() ? std::move(def) : v; }

// The predicted coverage of the APs on the floors without walls, then the
// image. The grids are checked before any heat map is computed.
Value calimage_info_impl_init(const Value& active_floor_id, const Value& calimage_size_ft, const Value& accuracy_ft,
                              const Value& bin_ft, const Value& cutoff, const Value& bin_num_max, const Value& ap_info,
                              const Value& plmodel_info, const Value& floorplan_info) {
    // The result is dropped; the call is made only for its check of the image size against the bin
    // size.
    calimage_grid(calimage_size_ft, bin_ft);
    // The walls are taken from a local value, because the caller also puts this plan, with its
    // walls, into the record.
    Value no_walls = floorplan_info;
    for (std::size_t f = 0; f < no_walls.numel(); ++f) {
        // Zero rows and five columns: the floor has no walls, but the field keeps its width.
        no_walls.set_field("wall", Value::zeros(runtime::ClassId::Double, runtime::Dims(0, 5)), f);
    }
    // A new model has no survey samples yet, so the empty dataset goes in and the map rests on
    // plmodel_info.
    const Value zero = Value::scalar(0);
    const survey::SiteSurveyOutputs hm =
        survey::site_survey_impl(Value::text("ap_info_compute_heatmap_info"), plmodel_info, ap_info, bin_ft, cutoff,
                                 bin_num_max, no_walls, zero, zero, survey::dataset_init());
    // Entry i belongs to AP i of ap_info. Element 0 of each band is read without a test, so
    // ap_info must already be validated.
    std::vector<double> bands(ap_info.numel());
    for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = ap_info.field("band", i).number_at(0);
    return calimage_info_init(active_floor_id, calimage_size_ft, accuracy_ft, bin_ft, hm.out1, bands);
}

}  // namespace

// The fields and shapes here must satisfy plmodel_info_is_valid, since the default is checked like
// a given value. Change the two together.
Value plmodel_info_default() {
    return Value::make_struct({{"a", Value::row({-3.3, -47, 7})},
                               {"bg", Value::row({-3.3, -40, 7})},
                               {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
}

// Type, shape and names are settled first, so the field reads at the end only meet names that
// exist. Whole name lists are compared, so one extra or missing field is enough to refuse the
// struct.
bool plmodel_info_is_valid(const Value& p) {
    if (!p.is_struct() || p.ndims() != 2 || p.rows() != 1 || p.cols() != 1) return false;
    std::vector<std::string> names = p.field_names();
    std::sort(names.begin(), names.end());
    // The names were sorted above, so this list must stay in sorted order too.
    if (names != std::vector<std::string>{"a", "bg", "client_tx_power_dbm_is_swept"}) return false;
    return numeric_1xn(p.field("a"), 3) && numeric_1xn(p.field("bg"), 3) &&
           zero_or_one(p.field("client_tx_power_dbm_is_swept"));
}

CalmodelInitResult calmodel_init_impl(double handle, std::span<const Value> in) {
    runtime::Frame frame("calmodel_init_impl");
    // Positions past the end of the span read as empty: with four inputs, arg(4) is empty and
    // accuracy_ft becomes 30.
    auto arg = [&](std::size_t k) { return k < in.size() ? in[k] : Value(); };
    // These four have no default; an empty one reaches the checks as it is.
    const Value floorplan_in = arg(0), active_floor_id = arg(1), ap_info_in = arg(2), image_size_ft = arg(3);
    const Value accuracy_ft = or_default(arg(4), Value::scalar(30));
    const Value bin_ft = or_default(arg(5), Value::scalar(4));
    const Value cutoff = or_default(arg(6), Value::scalar(-112));
    const Value bin_num_max = or_default(arg(7), Value::scalar(50000));
    const Value swept = or_default(arg(8), Value::scalar(0));
    const Value plmodel_info = or_default(arg(9), plmodel_info_default());
    const Value reliable = or_default(arg(10), Value::scalar(0));
    const Value site_survey = or_default(arg(11), Value::scalar(0));

    const Value& checking = bridge::parameter_row(1);
    // This call is made whether or not input checking is on, and the plan it returns, not
    // floorplan_in, is used from here on.
    Value floorplan = radio::floorplan_info_impl(Value::text("validate"), floorplan_in, checking).floorplan_info;
    if (bridge::input_checking_enabled()) {
        // One row of text is required. A 1x0 text has one row and passes; a 0x0 text does not.
        if (!active_floor_id.is_char() || active_floor_id.ndims() != 2 || active_floor_id.rows() != 1) {
            fail("calmodel_init_impl07:system", "Unexpected activeFloorId: expected string; observed ",
                 active_floor_id);
        }
        // The smaller element skips NaN, as the runtime's min does.
        if (!numeric_1xn(image_size_ft, 2) ||
            runtime::min_skip_nan(image_size_ft.number_at(0), image_size_ft.number_at(1)) < kMinImageDimensionFeet) {
            fail("calmodel_init_impl04:system", "Unexpected image_size_ft; expected 1 <= numeric[1,2]; observed ",
                 image_size_ft);
        }
        // The shape test stands first, so number_at(0) is evaluated only for a 1x1 value.
        if (!numeric_scalar(accuracy_ft) || accuracy_ft.number_at(0) < kMinAccuracyLevel ||
            accuracy_ft.number_at(0) > kMaxAccuracyLevel) {
            fail("calmodel_init_impl05:system",
                 "Unexpected accuracy_ft: expected 1 <= numeric scalar <= 1000 ; observed ", accuracy_ft);
        }
        // For bin_ft, the cutoff and the bin limit, only type and shape are checked here. The
        // value of bin_ft meets calimage_grid later, together with the image size.
        if (!numeric_scalar(bin_ft)) {
            fail("calmodel_init_impl10:system", "Unexpected bin_ft; expected scalar numeric; observed ", bin_ft);
        }
        if (!numeric_scalar(cutoff)) {
            fail("calmodel_init_impl11:system",
                 "Unexpected rssi_heatmap_cutoff_dbm; expected scalar numeric; observed ", cutoff);
        }
        if (!numeric_scalar(bin_num_max)) {
            fail("calmodel_init_impl12:system", "Unexpected heatmap_bin_num_max; expected scalar numeric; observed ",
                 bin_num_max);
        }
        if (!zero_or_one(swept)) {
            fail("calmodel_init_impl08:system", "Unexpected client_tx_power_dbm_is_swept: expected 0 or 1; observed ",
                 swept);
        }
        if (!plmodel_info_is_valid(plmodel_info)) {
            fail("calmodel_init_impl13:system",
                 "Unexpected plmodel_info_default; expected 1x1 struct with fields a, bg each containing 1x3 numeric "
                 "and client_tx_power_dbm_is_swept containing 0 or 1; observed ",
                 plmodel_info);
        }
        if (!zero_or_one(reliable)) {
            fail("calmodel_init_impl14:system", "Unexpected is_rssi_gathering_reliable: expected 0 or 1; observed ",
                 reliable);
        }
        if (!zero_or_one(site_survey)) {
            fail("calmodel_init_impl14:system", "Unexpected is_heatmap_site_survey: expected 0 or 1; observed ",
                 site_survey);
        }
    }
    // Filtering works on the validated plan, and its result feeds both the first image and the
    // record, so the two describe the same floors.
    radio::FloorplanInfoFilterResult filtered = radio::floorplan_info_filter(floorplan);
    const Value ap_info = radio::ap_info_validate(ap_info_in, Value::scalar(0)).ap_info_valid;
    Value calimage = calimage_info_impl_init(active_floor_id, image_size_ft, accuracy_ft, bin_ft, cutoff, bin_num_max,
                                             ap_info, plmodel_info, filtered.floorplan_info);

    const Value empty_dataset = survey::dataset_init();
    std::vector<Value::Field> f;
    f.reserve(16);
    const auto& names = calmodel_fields();
    // Entry k is the value of names[k]. A new field has to be added at the same place in
    // calmodel_fields() and here, and the three uses of 16 in this function raised with it.
    const Value values[16] = {Value::scalar(handle),
                              filtered.floorplan_info,
                              empty_dataset,
                              empty_dataset,
                              Value(),
                              Value(),
                              active_floor_id,
                              std::move(calimage),
                              bin_ft,
                              cutoff,
                              bin_num_max,
                              swept,
                              plmodel_info,
                              reliable,
                              site_survey,
                              Value::make_struct({{"a", Value()}, {"bg", Value()}})};
    for (std::size_t k = 0; k < 16; ++k) f.emplace_back(names[k], values[k]);
    return {Value::make_struct(std::move(f)), Value::scalar(filtered.wall_is_too_many_heavy_walls)};
}

}  // namespace halqon::calibration
