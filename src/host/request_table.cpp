/*
 * Binds request names to the engine functions that serve them. A table row gives the required and
 * optional fields, the result names with their 8-bit conversion, and an adapter that reads the
 * fields from the input struct, calls the engine by position and returns the results by position.
 * The dispatcher finds a row with find_request, adds absent optional fields before the adapter
 * runs and names the results afterwards, so an adapter and its row must agree on order and count.
 * One request is a sequence instead: it opens a survey, computes a heat map and closes the survey
 * again, also after a failure.
 */
#include "host/request_table.hpp"

#include <exception>
#include <initializer_list>

#include "host/matlab_function_caller.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "accuracy/parse_accuracy_log_filename_impl.hpp"
#include "accuracy/parse_accuracy_log_impl.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "calibration/calmodel_impl.hpp"
#include "geometry/buffer_polyline.hpp"
#include "geometry/image_extract_contour_impl.hpp"
#include "geometry/polygon_validate.hpp"
#include "images/ap_info_generate_location_ready_region.hpp"
#include "images/client_xy_generate_errimage_impl.hpp"
#include "images/heatmap_generate_heatimage_impl.hpp"
#include "images/heatmap_info_generate_generic_image.hpp"
#include "images/readiness_info_generate_readiness_image.hpp"
#include "location/lcs_node_locate_impl.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "planning/plan_info_get_ap_plan_impl.hpp"
#include "radio/heatmap_apply_site_survey.hpp"
#include "survey/site_survey_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/dataset_merge_with_site_survey_tables.hpp"

#if defined(HALQON_TEST_HOOKS) && HALQON_TEST_HOOKS
#include "host/halqon.hpp"
#endif

namespace halqon::host {
namespace {

using runtime::Value;

Value T(const char* s) { return Value::text(s); }

// The named fields of in{1}, read in order; a missing one (possible only while
// input checks are off) fails at its read.
std::vector<Value> read(const Value& in1, std::initializer_list<const char*> names) {
    // The values come back in the order of the names, so a[k] in an adapter is the k-th name of
    // its list. Moving a name in the list moves an engine argument.
    std::vector<Value> out;
    out.reserve(names.size());
    for (const char* n : names) out.push_back(in1.field(n));
    return out;
}

// The kind is tested first, so a value that is not a row of text compares as unequal and is never
// converted. The comparison is exact: case and trailing blanks count.
bool text_equals(const Value& v, std::u16string_view s) { return v.is_row_text() && v.to_u16string() == s; }

// The one call site of each multi-method store, so that wiring it in is one line.
template <class... A>
auto site_survey(const char* method, const A&... args) {
    // Method names go to the store as text values, and the arguments follow unchanged. The store
    // returns one struct for its methods, from which an adapter picks the leading outputs it
    // needs.
    return survey::site_survey_impl(T(method), args...);
}
template <class... A>
auto calmodel(const char* method, const A&... args) {
    // The engine takes these arguments as one list, so they are copied into an array that lives
    // until the call returns. At least one argument must follow the method name, as an array
    // cannot have zero elements.
    const Value in[] = {args...};
    return calibration::calmodel_impl(T(method), in);
}

// --- one adapter per request, in table order --------------------------------------

std::vector<Value> lcs_node_locate(const Value& in) {
    // The last field is optional. The frame has added it as an empty value when the request left
    // it out, so the read does not fail and the engine receives four arguments either way.
    const auto a = read(in, {"location_info", "search_rectangle_ft", "min_power_dbm", "rails_and_regions_line_info"});
    auto r = location::lcs_node_locate_impl(a[0], a[1], a[2], a[3]);
    // This order must match the result names in the table row. The fifth value,
    // heatimage_location, is the one the row marks for 8-bit conversion; swapping two values here
    // would pass the count check and convert the wrong one.
    return {r.xy_ft, r.err_ft, r.start_ft, r.bin_ft, r.heatimage_location, r.xy_minvar_ft};
}

std::vector<Value> node_locate_prepare(const Value& in) {
    const auto a = read(in, {"location_prep_info"});
    auto r = location::node_locate_prepare_impl(a[0]);
    return {r.chosen_floor_id, r.pruned_idx0, r.search_rectangle_ft};
}

std::vector<Value> ap_info_generate_location_ready_region(const Value& in) {
    const auto a = read(in, {"ap_info", "filename", "image_size_yx_ft"});
    auto r = images::ap_info_generate_location_ready_region(a[0], a[1], a[2]);
    return {r.location_ready_image_colormap};
}

std::vector<Value> buffer_polyline(const Value& in) {
    const auto a = read(in, {"xy", "width"});
    auto r = geometry::buffer_polyline(a[0], a[1]);  // union mode, ratio 0.3
    return {r.xy_buffer};
}

std::vector<Value> calmodel_compute_plmodel(const Value& in) {
    const auto a = read(in, {"handle"});
    // The second value is fixed at 0 because the request has no field for it.
    auto r = calmodel("compute_plmodel", a[0], Value::scalar(0));  // is_mmse_plmodel
    return {r.out1, r.out2, r.out3};
}

std::vector<Value> calmodel_finish(const Value& in) {
    const auto a = read(in, {"handle"});
    calmodel("finish", a[0]);
    // An empty list agrees with the row's empty result list, so the frame's count check sees 0 and
    // 0. The host then gets a struct holding just the elapsed time.
    return {};
}

std::vector<Value> calmodel_get_progress(const Value& in) {
    const auto a = read(in, {"dataset"});
    const auto r = calibration::calmodel_get_progress_impl(a[0]);
    return {calibration::row_of(r.relative), calibration::row_of(r.measurements), calibration::row_of(r.locations)};
}

std::vector<Value> calmodel_init(const Value& in) {
    const auto a = read(in, {"floorplan_info", "activeFloorId", "ap_info", "image_size_ft", "accuracy_ft", "bin_ft",
                             "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max", "client_tx_power_dbm_is_swept",
                             "plmodel_info_default", "is_rssi_gathering_reliable", "is_heatmap_site_survey"});
    // Twelve positional arguments: a[0] to a[3] are the required fields, and a[4] to a[11] are the
    // optional ones, which arrive as empty values unless the request sent them.
    auto r = calmodel("init", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    return {r.out1, r.out2};
}

std::vector<Value> calmodel_update(const Value& in) {
    // The optional dataset_accuracy goes third, before the required filename and is_delete.
    const auto a = read(in, {"handle", "dataset", "dataset_accuracy", "filename", "is_delete"});
    auto r = calmodel("update", a[0], a[1], a[2], a[3], a[4]);
    // Seven outputs for seven names: the first four are the two models and their errors, and out5
    // to out7 carry the progress figures under the same names that calmodel_get_progress uses.
    return {r.out1, r.out2, r.out3, r.out4, r.out5, r.out6, r.out7};
}

std::vector<Value> client_xy_generate_errimage(const Value& in) {
    const auto a = read(in, {"estimated_xy_ft", "true_xy_ft", "filename", "filename_legend", "image_size_yx_ft",
                             "err_thresh_m"});
    auto r = images::client_xy_generate_errimage_impl(a[0], a[1], a[2], a[3], a[4], a[5]);
    return {r.image_contour};
}

std::vector<Value> dataset_merge_with_site_survey_tables(const Value& in) {
    const auto a = read(in, {"dataset", "rssi_dbm", "client_tx_power_dbm", "time_elapsed_ms", "status",
                             "status_implemented", "stop_time_ms", "xyz_start_ft", "xyz_stop_ft",
                             "active_request_period_ms"});
    // The engine returns a single value here, not a struct of outputs. It goes back under the name
    // dataset, the same name as the input field it was made from.
    return {survey::dataset_merge_with_site_survey_tables(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9])};
}

std::vector<Value> heatmap_generate_heatimage(const Value& in) {
    const auto a = read(in, {"heatmap", "filename", "type", "range"});
    images::heatmap_generate_heatimage_impl(a[0], a[1], a[2], a[3]);  // the image file is the effect
    return {};
}

std::vector<Value> image_extract_contour(const Value& in) {
    const auto a = read(in, {"image"});
    auto r = geometry::image_extract_contour_impl(a[0]);
    return {r.image_contour};
}

// Text access to the parameter table: "set" needs parameter_value; anything
// but "get" and "set" (exactly) is refused, whether or not checks are on.
std::vector<Value> parameter_get_set(const Value& in) {
    // These two fields are read one by one because parameter_value belongs to one method only;
    // reading it up front would make a get request without it fail.
    const Value& method = in.field("method_str");
    const Value& name = in.field("parameter_name");
    if (text_equals(method, u"set")) {
        static const std::vector<std::string> value_field = {"parameter_value"};
        // The row cannot list parameter_value as required, so the frame's presence check is
        // repeated here for set alone. While input checks are off this does nothing, and a missing
        // field fails at the read in the next statement instead.
        input_validate(in, value_field);
        return {bridge::parameter_get_set_impl(T("set_eval_str"), name, in.field("parameter_value"))};
    }
    if (text_equals(method, u"get")) return {bridge::parameter_get_set_impl(T("get_eval_str"), name)};
    // Reached for other text, such as GET in capitals, and for a method_str that is not text at
    // all, since text_equals is false for both.
    runtime::raise("parameter_get_set03:system",
                   "Unexpected in{1}.method_str; expected get, set; observed " + bridge::variable_disp(method));
}

std::vector<Value> parse_accuracy_log_filename(const Value& in) {
    const auto a = read(in, {"log_filenames", "threshold_distance_m"});
    auto r = accuracy::parse_accuracy_log_filename_impl(a[0], a[1]);
    return {r.accuracy_percentage, r.num_pts, r.status};
}

std::vector<Value> parse_accuracy_log(const Value& in) {
    const auto a =
        read(in, {"log_dir", "threshold_distance_m", "flr_imagename", "flr_width_length", "get_err_img", "ver"});
    // An absent ver arrives as the scalar 0 from the table row, not as an empty value like the
    // other optional fields of the built-in requests. A ver that was sent empty is passed on
    // empty.
    auto r = accuracy::parse_accuracy_log_impl(a[0], a[1], a[2], a[3], a[4], a[5]);
    // Sixteen values in the order of the row's sixteen names. The frame checks the count but not
    // the meaning, so two neighbours exchanged here would reach the host under each other's names.
    return {r.MAC,      r.AX,      r.AY,      r.AFID,    r.X,          r.Y,             r.FID,
            r.time,     r.alys_MSE, r.alys_wt, r.dstatus, r.LS_name,    r.alys_MSE90,    r.alys_MSE90MAC,
            r.accuracy_percentage, r.status};
}

std::vector<Value> plan_info_get_ap_plan(const Value& in) {
    // The optional location_accuracy_90percent_m goes ninth, before plmodel_info.
    const auto a = read(in, {"ap_planning_info", "perimeter_xy_ft", "plan_type", "coverage_safety_margin",
                             "voice_safety_margin", "demand_num_users_per_ap", "demand_num_users_per_floor",
                             "override_area_per_ap_ft2", "location_accuracy_90percent_m", "plmodel_info",
                             "is_get_num_ap_only"});
    // The optional accuracy is a[8], which puts plmodel_info at a[9] and is_get_num_ap_only at
    // a[10]. The order in the table row is different, because the row keeps required and optional
    // fields apart.
    auto r = planning::plan_info_get_ap_plan_impl(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                                  a[10]);
    return {r.num_ap_per_plan_type, r.ap_xy_ft, r.is_monitor_mode};
}

// The built-in store of open site surveys, method by method.
std::vector<Value> builtin_site_survey(const char* method, std::span<const Value> args) {
    // Fills up to the store's nine arguments with empty values. An init with one argument
    // therefore passes that argument and eight empties, while the heat map call supplies all nine.
    // Anything after the ninth is ignored.
    const auto arg = [&](std::size_t k) { return k < args.size() ? args[k] : Value(); };
    auto r = site_survey(method, arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8));
    // Five values come back whatever the method, used or not. Callers cut the list to what they
    // need: the sequence takes the first value of init and the first four of the heat map call.
    return {r.out1, r.out2, r.out3, r.out4, r.out5};
}

std::vector<Value> plmodel_compute_heatmap(const Value& in) {
    // The sequence receives the store as a callable, so its steps and its clean-up do not depend
    // on which store is behind it.
    return plmodel_compute_heatmap_sequence(in, builtin_site_survey);
}

std::vector<Value> polygon_validate(const Value& in) {
    const auto a = read(in, {"polygon_xy_ft"});
    auto r = geometry::polygon_validate_impl(a[0]);
    return {r.polygon_xy_ft, r.is_valid_polygon};
}

std::vector<Value> readiness_info_generate_readiness_image(const Value& in) {
    const auto a = read(in, {"readiness_mode", "readiness_info", "filename", "image_size_xy_ft", "voice_parameters",
                             "image_size_pixel"});
    // The fifth and sixth arguments are optional and may be empty; the four before them are
    // required by the row.
    auto r = images::readiness_info_generate_readiness_image(a[0], a[1], a[2], a[3], a[4], a[5]);
    return {r.readiness_image_colormap};
}

std::vector<Value> heatmap_apply_site_survey(const Value& in) {
    const auto a = read(in, {"heatmap", "start_ft", "bin_ft", "heatmap_tx_power_dbm", "ap_xyz_ft",
                             "client_xyz_txp_rssi_count_prop", "is_heatmap_with_exclusion", "heatmap_params"});
    auto r = radio::heatmap_apply_site_survey(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    // Both results keep the engine's type, as the row asks for no conversion. The second has the
    // same name as an optional input, so a caller can send the returned parameters with a later
    // request.
    return {r.heatmap, r.heatmap_params};
}

std::vector<Value> heatmap_info_generate_generic_image(const Value& in) {
    const auto a =
        read(in, {"heatmap_info", "filename", "image_size_xy_ft", "generic_image_colormap", "image_size_pixel"});
    auto r = images::heatmap_info_generate_generic_image(a[0], a[1], a[2], a[3], a[4]);
    return {r.generic_image_yx, r.image_size_xy_ft, r.bin_ft};
}

std::vector<Value> site_survey_init(const Value& in) {
    const auto a = read(in, {"dataset"});
    // Just the first output is passed on, as the handle. The other site survey requests that take
    // a handle expect this value back.
    return {site_survey("init", a[0]).out1};
}

std::vector<Value> site_survey_ap_info_compute_heatmap(const Value& in) {
    // Required and optional fields are mixed here because the order is the store's: three optional
    // ones stand between ap_info and floorplan_info. The sequence for plmodel_compute_heatmap
    // builds its argument list in this same order.
    const auto a = read(in, {"handle", "plmodel", "ap_info", "bin_ft", "rssi_heatmap_cutoff_dbm",
                             "heatmap_bin_num_max", "floorplan_info", "is_heatmap_location", "is_heatmap_site_survey"});
    auto r = site_survey("ap_info_compute_heatmap", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    return {r.out1, r.out2, r.out3, r.out4, r.out5};
}

std::vector<Value> site_survey_get_rails_and_regions_line_info(const Value& in) {
    const auto a = read(in, {"handle"});
    return {site_survey("get_rails_and_regions_line_info", a[0]).out1};
}

std::vector<Value> site_survey_finish(const Value& in) {
    const auto a = read(in, {"handle"});
    // The outputs are dropped, since the row names no results and a returned value would fail the
    // frame's count check.
    site_survey("finish", a[0]);
    return {};
}

std::vector<Value> site_survey_plmodel_info_ap_info_compute_heatmap_info(const Value& in) {
    const auto a = read(in, {"plmodel_info", "ap_info", "bin_ft", "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max",
                             "floorplan_info", "is_heatmap_location", "is_heatmap_site_survey", "dataset"});
    // This method works from a dataset, passed last, and not from the handle of an open survey, so
    // the request needs neither init nor finish around it.
    auto r = site_survey("ap_info_compute_heatmap_info", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                  a[8]);
    // The first result holds a cell of heat maps in each of its elements, which is why its row
    // asks for the conversion map by map and not of the whole value.
    return {r.out1, r.out2};
}

#if defined(HALQON_TEST_HOOKS) && HALQON_TEST_HOOKS
// Test-only requests, for the host-side tests of the conversions and frame.

// Returns in{1} as the frame passes it on: with the optional fields added.
std::vector<Value> test_echo(const Value& in) { return {in}; }

// A logical, which no host can receive, inside a cell and a struct.
std::vector<Value> test_logical_output(const Value&) {
    Value cell = Value::cell(1, 1);
    cell.set_cell(0, Value::make_struct({{"inner", Value::logical(true)}}));
    return {cell};
}

// The engine's view of a value: its codes as doubles, its 8-bit conversion,
// and how often the library's initialisers have run.
std::vector<Value> test_probe(const Value& in) {
    const Value& v = in.field("value");
    return {runtime::to_double(v), v, Value::scalar(static_cast<double>(library_initialize_count()))};
}
#endif

// Builds optional fields whose default is an empty value. The engine then sees an empty argument
// in that position and not a shorter list.
std::vector<OptionalField> all_empty(std::initializer_list<const char*> names) {
    std::vector<OptionalField> out;
    for (const char* n : names) out.push_back({n, Value()});
    return out;
}

// Builds results that cross with the type the engine gave them. Rows with a converted result spell
// out their list instead.
std::vector<ResultField> plain(std::initializer_list<const char*> names) {
    std::vector<ResultField> out;
    for (const char* n : names) out.push_back({n, Int8Conversion::none});
    return out;
}

std::vector<RequestDescriptor> build_table() {
    using I = Int8Conversion;
    // Shared by the two site survey requests that compute heat maps. plmodel_compute_heatmap lists
    // its own four, without is_heatmap_site_survey, because its sequence fixes that argument at 0.
    const std::vector<OptionalField> heat_map_options =
        all_empty({"bin_ft", "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max", "is_heatmap_location",
                   "is_heatmap_site_survey"});
    // A row holds the name, the required fields, the optional fields with their defaults, the
    // results and the adapter. The order of the field names matters only for which missing field
    // is reported first, but the order of the results must be the order in which the adapter
    // returns them.
    std::vector<RequestDescriptor> t = {
        {"lcs_node_locate",
         {"location_info", "search_rectangle_ft", "min_power_dbm"},
         all_empty({"rails_and_regions_line_info"}),
         {{"xy_ft"}, {"err_ft"}, {"start_ft"}, {"bin_ft"}, {"heatimage_location", I::whole}, {"xy_minvar_ft"}},
         lcs_node_locate},
        {"node_locate_prepare",
         {"location_prep_info"},
         {},
         plain({"chosen_floor_id", "pruned_idx0", "search_rectangle_ft"}),
         node_locate_prepare},
        {"ap_info_generate_location_ready_region",
         {"ap_info", "filename", "image_size_yx_ft"},
         {},
         plain({"location_ready_image_colormap"}),
         ap_info_generate_location_ready_region},
        {"buffer_polyline", {"xy", "width"}, {}, plain({"xy_buffer"}), buffer_polyline},
        {"calmodel_compute_plmodel",
         {"handle"},
         {},
         plain({"plmodel_extended_with_wall_info", "plmodel_extended_without_wall_info",
                "use_wall_for_location_is_recommended"}),
         calmodel_compute_plmodel},
        {"calmodel_finish", {"handle"}, {}, {}, calmodel_finish},
        {"calmodel_get_progress",
         {"dataset"},
         {},
         plain({"relative_progress_a_bg", "measurements_a_bg_num", "locations_a_bg_num"}),
         calmodel_get_progress},
        {"calmodel_init",
         {"floorplan_info", "activeFloorId", "ap_info", "image_size_ft"},
         all_empty({"accuracy_ft", "bin_ft", "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max",
                    "client_tx_power_dbm_is_swept", "plmodel_info_default", "is_rssi_gathering_reliable",
                    "is_heatmap_site_survey"}),
         plain({"handle", "wall_is_too_many_heavy_walls"}),
         calmodel_init},
        {"calmodel_update",
         {"handle", "dataset", "filename", "is_delete"},
         all_empty({"dataset_accuracy"}),
         plain({"plmodel_a", "plmodel_bg", "err_a", "err_bg", "relative_progress_a_bg", "measurements_a_bg_num",
                "locations_a_bg_num"}),
         calmodel_update},
        {"client_xy_generate_errimage",
         {"estimated_xy_ft", "true_xy_ft", "filename", "filename_legend", "image_size_yx_ft", "err_thresh_m"},
         {},
         plain({"image_contour"}),
         client_xy_generate_errimage},
        {"dataset_merge_with_site_survey_tables",
         {"dataset", "rssi_dbm", "client_tx_power_dbm", "time_elapsed_ms", "status", "status_implemented",
          "stop_time_ms", "xyz_start_ft", "xyz_stop_ft", "active_request_period_ms"},
         {},
         plain({"dataset"}),
         dataset_merge_with_site_survey_tables},
        {"heatmap_generate_heatimage", {"heatmap", "filename", "type", "range"}, {}, {}, heatmap_generate_heatimage},
        {"image_extract_contour", {"image"}, {}, plain({"image_contour"}), image_extract_contour},
        // parameter_value is required for "set" only; the sequence checks it.
        {"parameter_get_set", {"method_str", "parameter_name"}, {}, plain({"parameter_value"}), parameter_get_set},
        {"parse_accuracy_log_filename",
         {"log_filenames", "threshold_distance_m"},
         {},
         plain({"accuracy_percentage", "num_pts", "status"}),
         parse_accuracy_log_filename},
        {"parse_accuracy_log",
         {"log_dir", "threshold_distance_m", "flr_imagename", "flr_width_length", "get_err_img"},
         {{"ver", Value::scalar(0)}},
         plain({"MAC", "AX", "AY", "AFID", "X", "Y", "FID", "time", "alys_MSE", "alys_wt", "dstatus", "LS_name",
                "alys_MSE90", "alys_MSE90MAC", "accuracy_percentage", "status"}),
         parse_accuracy_log},
        {"plan_info_get_ap_plan",
         {"ap_planning_info", "perimeter_xy_ft", "plan_type", "coverage_safety_margin", "voice_safety_margin",
          "demand_num_users_per_ap", "demand_num_users_per_floor", "override_area_per_ap_ft2", "plmodel_info",
          "is_get_num_ap_only"},
         all_empty({"location_accuracy_90percent_m"}),
         plain({"num_ap_per_plan_type", "ap_xy_ft", "is_monitor_mode"}),
         plan_info_get_ap_plan},
        {"plmodel_compute_heatmap",
         {"plmodel", "ap_info", "walls", "dataset"},
         all_empty({"bin_ft", "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max", "is_heatmap_location"}),
         {{"heatmap", I::whole}, {"start_ft"}, {"bin_ft"}, {"plmodel_stddev_db"}},
         plmodel_compute_heatmap},
        {"polygon_validate", {"polygon_xy_ft"}, {}, plain({"polygon_xy_ft", "is_valid_polygon"}), polygon_validate},
        {"readiness_info_generate_readiness_image",
         {"readiness_mode", "readiness_info", "filename", "image_size_xy_ft"},
         all_empty({"voice_parameters", "image_size_pixel"}),
         plain({"readiness_image_colormap"}),
         readiness_info_generate_readiness_image},
        {"heatmap_apply_site_survey",
         {"heatmap", "start_ft", "bin_ft", "heatmap_tx_power_dbm", "ap_xyz_ft", "client_xyz_txp_rssi_count_prop"},
         all_empty({"is_heatmap_with_exclusion", "heatmap_params"}),
         plain({"heatmap", "heatmap_params"}),  // the corrected map stays double
         heatmap_apply_site_survey},
        {"heatmap_info_generate_generic_image",
         {"heatmap_info", "filename", "image_size_xy_ft", "generic_image_colormap"},
         all_empty({"image_size_pixel"}),
         {{"generic_image_yx", I::whole}, {"image_size_xy_ft"}, {"bin_ft"}},
         heatmap_info_generate_generic_image},
        {"site_survey_init", {"dataset"}, {}, plain({"handle"}), site_survey_init},
        {"site_survey_ap_info_compute_heatmap",
         {"handle", "plmodel", "ap_info", "floorplan_info"},
         heat_map_options,
         {{"heatmap", I::whole}, {"start_ft"}, {"bin_ft"}, {"plmodel_stddev_db"}, {"heatmap_params"}},
         site_survey_ap_info_compute_heatmap},
        {"site_survey_get_rails_and_regions_line_info",
         {"handle"},
         {},
         plain({"rails_and_regions_line_info"}),
         site_survey_get_rails_and_regions_line_info},
        {"site_survey_finish", {"handle"}, {}, {}, site_survey_finish},
        {"site_survey_plmodel_info_ap_info_compute_heatmap_info",
         {"plmodel_info", "ap_info", "floorplan_info", "dataset"},
         heat_map_options,
         {{"heatmap_info", I::each_heat_map}, {"rails_and_regions_line_info"}},
         site_survey_plmodel_info_ap_info_compute_heatmap_info},
    };
#if defined(HALQON_TEST_HOOKS) && HALQON_TEST_HOOKS
    // The test rows go after the built-in ones, so they leave the search order of those unchanged.
    // This one has one empty and one scalar default, which shows both kinds passing through the
    // frame.
    t.push_back({"test_echo", {"value"}, {{"option", Value()}, {"ver", Value::scalar(0)}}, plain({"in"}), test_echo});
    t.push_back({"test_logical_output", {}, {}, plain({"flag"}), test_logical_output});
    t.push_back({"test_probe",
                 {"value"},
                 {},
                 {{"as_double"}, {"int8_value", I::whole}, {"initialize_count"}},
                 test_probe});
#endif
    return t;
}

// Ends a one-shot survey after a failure inside it, then lets the first
// failure go on to the error record: a failure of the finish itself is dropped.
[[noreturn]] void finish_survey_after_failure(const Value& handle, const SiteSurveyCall& surveys) {
    // Must be called from inside a catch block, because it takes the exception being handled. The
    // failure and the last error are both saved before finish runs, as a failing finish could
    // replace the last error.
    const runtime::EngineError first = runtime::record_exception(std::current_exception());
    const runtime::LastError recorded = runtime::last_error();
    try {
        surveys("finish", std::span<const Value>(&handle, 1));
    } catch (...) {
    }
    // Puts the first failure back as the last error, so that the record describes the step that
    // broke and not the clean-up. The copy thrown next is an EngineError even when the original
    // exception had another type.
    runtime::set_last_error(recorded);
    throw first;
}

// A store that returns nothing for init gives an empty handle here, where reading element 0 would
// run past the end of the list.
Value first_result(const std::vector<Value>& results) { return results.empty() ? Value() : results[0]; }

}  // namespace

// Runs init, the heat map and finish as one request, so no survey stays open between calls. The
// order of the steps decides what needs closing: nothing before init has returned, the survey
// after any failure between init and finish.
std::vector<Value> plmodel_compute_heatmap_sequence(const Value& in, const SiteSurveyCall& surveys) {
    const auto a = read(in, {"plmodel", "ap_info", "walls", "dataset", "bin_ft", "rssi_heatmap_cutoff_dbm",
                             "heatmap_bin_num_max", "is_heatmap_location"});
    // The store wants a floor plan, which the request does not carry, so one is put together from
    // the floor_id of ap_info and the walls. Built before init: if floor_id is missing, the
    // failure comes while there is no survey to close.
    const Value floorplan_info = Value::make_struct({{"floor_id", a[1].field("floor_id")}, {"wall", a[2]}});
    // Outside the try block on purpose of order: when init raises there is no handle yet, and
    // finish would have nothing to work on.
    const Value handle = first_result(surveys("init", std::span<const Value>(&a[3], 1)));
    std::vector<Value> results;
    try {
        // Nine arguments in the store's order. The indexes jump because a follows the request's
        // fields: a[2] went into floorplan_info, a[3] was used by init, and a[7] comes after the
        // floor plan.
        const Value args[] = {handle, a[0], a[1], a[4], a[5], a[6], floorplan_info, a[7],
                              Value::scalar(0) /* is_heatmap_site_survey */};
        std::vector<Value> r = surveys("ap_info_compute_heatmap", args);
        // Fits the list to the four results of the table row. The built-in store returns five, so
        // the last is dropped; a store that returned fewer would get empty values added, which
        // also makes sure that r[0] exists.
        r.resize(4);
        // Converted while the survey is open, so that a failure still finishes it;
        // the frame's own conversion then finds int8 and leaves it.
        r[0] = runtime::to_int8(r[0]);
        results = std::move(r);
    } catch (...) {
        finish_survey_after_failure(handle, surveys);
    }
    // Stands after the try block so that a failing finish is not followed by a second one. Its
    // failure is raised as it is and the computed heat map is not returned.
    surveys("finish", std::span<const Value>(&handle, 1));
    return results;
}

std::span<const RequestDescriptor> request_table() {
    // Built on the first call and not changed afterwards. The language makes that first
    // construction happen once even with several threads, and the span and the pointers from
    // find_request stay valid for the rest of the process.
    static const std::vector<RequestDescriptor> table = build_table();
    return table;
}

const RequestDescriptor* find_request(std::span<const RequestDescriptor> table, const Value& function_name) {
    // Needed because the dispatcher may run with input checks off; a name that is not text is then
    // simply unknown and gets the same error as a misspelt one.
    if (!function_name.is_row_text()) return nullptr;
    const std::u16string name = function_name.to_u16string();
    for (const auto& d : table) {
        // Equal length is required first, so a prefix such as site_survey does not match
        // site_survey_init, and the index below stays inside both names.
        if (d.name.size() != name.size()) continue;
        bool same = true;
        // The cast keeps a byte above 127 from turning negative where char is signed, which would
        // spoil the comparison with a 16-bit unit. The loop stops at the first difference.
        for (std::size_t i = 0; same && i < name.size(); ++i) same = name[i] == static_cast<unsigned char>(d.name[i]);
        // The pointer refers to the caller's table and is valid only as long as that table is. If
        // a name occurs twice, the first row wins.
        if (same) return &d;
    }
    return nullptr;
}

}  // namespace halqon::host
