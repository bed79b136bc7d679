/*
 * Maps a method name to one handler and pads that handler's results with empty values to five
 * outputs. The handlers for a single survey share one list: init appends a record holding a data
 * matrix and a blank extent, each heat map reads the data matrix and folds its size and floor into
 * the extent, and the snap lines are derived from that extent. Handlers that change the list build
 * the whole replacement first and assign it last, so a raise on the way leaves the open surveys as
 * they were.
 */
#include "survey/site_survey_impl.hpp"

#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "radio/ap_info_validate.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/heatmap_extent_info.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "survey/site_survey_validate.hpp"

namespace halqon::survey {
namespace {

using bridge::Global;
using runtime::raise;
using runtime::Value;

// Both accessors return references to the process-wide values, so assigning through them changes
// the store for every later call.
Value& stored_handle() { return bridge::global(Global::site_survey_handle); }
Value& stored_list() { return bridge::global(Global::site_survey_list); }

// An empty handle value marks a store that has not been set up; on later calls the first line
// returns at once and keeps the open surveys.
void set_up_store() {
    if (!stored_handle().empty()) return;
    stored_handle() = Value::scalar(1);
    // Starting as 0x1 with named fields lets init append rows with vertcat and copy the field
    // names for its new record.
    stored_list() = Value::struct_array(runtime::Dims(0, 1), {"handle", "datamatrix", "heatmap_extent_info"});
}

// The position of the one open survey with this handle. A handle that is not
// a numeric scalar matches no stored number (with checks off it gets here).
std::size_t find_survey(const Value& list, const Value& handle) {
    // Matches are counted to the end of the list instead of stopping at the first, so a duplicated
    // handle fails just as an unknown one does.
    std::size_t matches = 0, at = 0;
    if (handle.is_numeric() && handle.ndims() == 2 && handle.rows() == 1 && handle.cols() == 1) {
        const double h = handle.number_at(0);
        for (std::size_t k = 0; k < list.numel(); ++k) {
            // Handles compare as doubles, so 2.5 or NaN finds no survey and ends in the raise
            // below.
            if (list.field("handle", k).scalar_value() == h) {
                ++matches;
                at = k;
            }
        }
    }
    if (matches != 1) {
        raise("site_survey_impl03:system",
              "Unexpectedly unable to find unique site_survey database from handle (verify site_survey is "
              "initialized and not finished): expected unique known handle; observed " +
                  bridge::variable_disp(handle));
    }
    return at;
}

// Opens a survey and returns its handle. The dataset is validated before the limit is looked at,
// so a bad dataset is reported even when the store is full.
Value init(const Value& dataset) {
    const DatasetValidationForAdd v = dataset_validate_for_add(dataset);
    const Value& valid = v.validation.dataset_valid;
    const Value& list = stored_list();
    // With 20 surveys held the 21st is refused; finishing one makes room again.
    if (list.numel() >= MAX_SIMULTANEOUS_SITE_SURVEYS) {
        raise("site_survey_impl02:user",
              "Maximum number of simultaneous site survey models exceeded; please allow some to finish calibrating "
              "before continuing");
    }
    // Taken by value, because the stored handle is advanced below while this number goes into the
    // record and back to the caller.
    const Value handle = stored_handle();
    Value record = Value::struct_array(runtime::Dims(1, 1), list.field_names());
    record.set_field("handle", handle);
    // The validated form is added, not the argument; the columns go along when validation produced
    // them.
    record.set_field("datamatrix", v.columns ? datamatrix_add(datamatrix_empty(), valid, *v.columns)
                                             : datamatrix_add(datamatrix_empty(), valid));
    record.set_field("heatmap_extent_info", heatmap_extent_info_init());
    // The stored list is still the old one here: with two surveys open, a 2x1 list and the 1x1
    // record give a separate 3x1 list.
    Value new_list = runtime::vertcat({list, record});
    // Both are written only now that nothing can fail.
    stored_list() = std::move(new_list);
    // The first survey gets 1 and leaves 2 behind. finish does not lower this number, which is why
    // a handle does not come back.
    stored_handle() = Value::scalar(handle.scalar_value() + 1);
    return handle;
}

// Computes one AP's map on an open survey and records the area it covers. Apart from the result,
// the lasting effect is the updated extent, which get_rails_and_regions_line_info reads later.
SiteSurveyOutputs ap_info_compute_heatmap(bool checking, const Value& handle, const Value& plmodel,
                                          const Value& ap_info, const Value& bin_ft, const Value& cutoff,
                                          const Value& bin_num_max, const Value& floorplan_info,
                                          const Value& is_heatmap_location, const Value& is_heatmap_site_survey) {
    // Needed with checking off too: the cut-off, bin limit and floor plan used below come from v,
    // not from the arguments.
    const SiteSurveyValidation v = site_survey_validate(checking, bin_ft, cutoff, bin_num_max, floorplan_info,
                                                        is_heatmap_location, is_heatmap_site_survey);
    if (checking) {
        handle_validate(handle);
        plmodel_validate(plmodel);
        radio::ap_info_validate(ap_info, Value::scalar(1));  // for its failures only
    }
    const Value list = stored_list();
    const std::size_t k = find_survey(list, handle);
    // Without the site-survey flag the stored samples are not consulted and the model gets an
    // empty data matrix.
    const Value datamatrix_ap = flag_is_true(is_heatmap_site_survey)
                                    ? datamatrix_select_ap_by_ap_info(list.field("datamatrix", k), ap_info).datamatrix
                                    : Value();
    radio::PlmodelComputeHeatmapResult r = radio::plmodel_compute_heatmap_impl(
        plmodel, ap_info, bin_ft, v.rssi_heatmap_cutoff_dbm, v.heatmap_bin_num_max, v.floorplan_info,
        is_heatmap_location, is_heatmap_site_survey, datamatrix_ap);
    // The size must be read before the return statement moves the heat map out of r.
    const Value size = Value::row({static_cast<double>(r.heatmap.rows()), static_cast<double>(r.heatmap.cols())});
    // With checking off ap_info may be anything, so the floor is read only from a struct with at
    // least one element; otherwise it is empty.
    const Value floor_id = ap_info.is_struct() && ap_info.numel() >= 1 ? ap_info.field("floor_id") : Value();
    Value extent = heatmap_extent_info_update(list.field("heatmap_extent_info", k), v.floorplan_info, floor_id, size,
                                              r.start_ft, r.bin_ft);
    // Only record k's extent is replaced, in a copy; its data matrix and the other surveys keep
    // their values.
    Value new_list = list;
    new_list.set_field("heatmap_extent_info", std::move(extent), k);
    stored_list() = std::move(new_list);
    return {std::move(r.heatmap), std::move(r.start_ft), std::move(r.bin_ft), std::move(r.plmodel_stddev_db),
            std::move(r.heatmap_params)};
}

Value get_rails_and_regions_line_info(bool checking, const Value& handle) {
    if (checking) handle_validate(handle);
    const Value list = stored_list();
    const std::size_t k = find_survey(list, handle);
    return geometry::heatmap_extent_to_rails_and_regions_line(list.field("heatmap_extent_info", k));
}

// Closes a survey. Unlike the other handle methods it does not go through find_survey, so an
// unknown handle is no error and finishing twice is allowed.
void finish(bool checking, const Value& handle) {
    if (checking) handle_validate(handle);
    // Reached with such a handle only when checking is off; it can match no record, so the call
    // ends quietly.
    if (!(handle.is_numeric() && handle.ndims() == 2 && handle.rows() == 1 && handle.cols() == 1)) return;
    const Value& list = stored_list();
    const double h = handle.number_at(0);
    std::vector<std::size_t> keep;
    keep.reserve(list.numel());
    // Collects the positions to keep: handles 1, 2, 3 with h = 2 leave positions 0 and 2. The
    // negated equality keeps every record when h is NaN.
    for (std::size_t k = 0; k < list.numel(); ++k)
        if (!(list.field("handle", k).scalar_value() == h)) keep.push_back(k);
    // No record matched, so the store is not rewritten.
    if (keep.size() == list.numel()) return;
    Value new_list = runtime::select_rows(list, keep);
    stored_list() = std::move(new_list);
}

// Takes everything from its arguments and returns two outputs, the maps and the snap lines derived
// from their extents.
SiteSurveyOutputs ap_info_compute_heatmap_info(bool checking, const Value& plmodel_info, const Value& ap_info,
                                               const Value& bin_ft, const Value& cutoff, const Value& bin_num_max,
                                               const Value& floorplan_info, const Value& is_heatmap_location,
                                               const Value& is_heatmap_site_survey, const Value& dataset) {
    const SiteSurveyValidation v = site_survey_validate(checking, bin_ft, cutoff, bin_num_max, floorplan_info,
                                                        is_heatmap_location, is_heatmap_site_survey);
    if (checking) {
        plmodel_info_validate(plmodel_info);
        radio::ap_info_validate(ap_info, Value::scalar(0));  // for its failures only
    }
    // The maps' data matrix is added from the validated samples; validation
    // reads every record anyway and hands the add their columns.
    DatasetValidationForAdd valid;
    // With the flag off the dataset is not looked at, not even for errors, and an untouched
    // default result is passed on.
    if (flag_is_true(is_heatmap_site_survey)) valid = dataset_validate_for_add(dataset);
    const Value& valid_dataset = valid.validation.dataset_valid;
    // The columns pointer refers into valid, which therefore has to stay alive until this call
    // returns.
    HeatmapInfoResult r = site_survey_ap_info_compute_heatmap_info(
        plmodel_info, ap_info, bin_ft, v.rssi_heatmap_cutoff_dbm, v.heatmap_bin_num_max, v.floorplan_info,
        is_heatmap_location, is_heatmap_site_survey, valid_dataset, valid.columns ? &*valid.columns : nullptr);
    return {std::move(r.heatmap_info), geometry::heatmap_extent_to_rails_and_regions_line(r.heatmap_extent_info), {},
            {}, {}};
}

}  // namespace

// Checking is read once per call and handed to the handlers that take it. init takes none, as its
// dataset is validated whatever the setting.
SiteSurveyOutputs site_survey_impl(const Value& method_str, const Value& in1, const Value& in2, const Value& in3,
                                   const Value& in4, const Value& in5, const Value& in6, const Value& in7,
                                   const Value& in8, const Value& in9) {
    runtime::Frame frame("site_survey_impl");
    // Must precede the dispatch, since find_survey and init read the list without testing whether
    // it exists.
    set_up_store();
    const bool checking = bridge::input_checking_enabled();
    const std::u16string method = method_str.is_row_text() ? method_str.to_u16string() : std::u16string();
    if (method_str.is_row_text()) {
        if (method == u"init") return {init(in1), {}, {}, {}, {}};
        if (method == u"ap_info_compute_heatmap")
            return ap_info_compute_heatmap(checking, in1, in2, in3, in4, in5, in6, in7, in8, in9);
        if (method == u"get_rails_and_regions_line_info")
            return {get_rails_and_regions_line_info(checking, in1), {}, {}, {}, {}};
        if (method == u"finish") {
            finish(checking, in1);
            return {Value(), {}, {}, {}, {}};
        }
        if (method == u"ap_info_compute_heatmap_info")
            return ap_info_compute_heatmap_info(checking, in1, in2, in3, in4, in5, in6, in7, in8, in9);
        // Arguments go on as given, with no defaults filled in here, and no terms cache is passed.
        if (method == u"datamatrix_compute_heatmap_info") {
            HeatmapInfoResult r =
                site_survey_datamatrix_compute_heatmap_info(in1, in2, in3, in4, in5, in6, in7, in8);
            return {std::move(r.heatmap_info),
                    geometry::heatmap_extent_to_rails_and_regions_line(r.heatmap_extent_info), {}, {}, {}};
        }
    }
    // Both an unknown name and a method_str that is not row text end here.
    raise("site_survey_impl13:system",
          "Unexpected site_survey_impl method_str: expected one of init, ap_info_compute_heatmap, "
          "get_rails_and_regions_line_info, finish, ap_info_compute_heatmap_info, datamatrix_compute_heatmap_info; "
          "observed " +
              bridge::variable_disp(method_str));
}

}  // namespace halqon::survey
