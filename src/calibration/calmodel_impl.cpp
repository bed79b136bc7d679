/*
 * Keeps the open calibration models as records of one struct array in a global slot, and runs
 * init, update, compute_plmodel and finish on them by handle. A second slot holds the next handle
 * number. init builds a record and appends it, update replaces its fields in place,
 * compute_plmodel reads it, and finish rebuilds the list without it. Records are copied by field
 * position, so the list and the records coming from init and update must share the field order of
 * calmodel_fields.
 */
#include "calibration/calmodel_impl.hpp"

#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "calibration/calmodel_update_impl.hpp"
#include "runtime/error.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// Both slots outlive a call and are returned by reference, so an assignment through them changes
// the stored state.
Value& list_slot() { return bridge::global(bridge::Global::calmodel_list); }
Value& handle_slot() { return bridge::global(bridge::Global::calmodel_handle); }

void handle_validate(const Value& handle) {
    if (!bridge::input_checking_enabled()) return;
    if (!(handle.is_numeric() && handle.ndims() == 2 && handle.rows() == 1 && handle.cols() == 1)) {
        runtime::raise("calmodel_impl02:system",
                       "Unexpected handle: expected numeric scalar; observed " + bridge::variable_disp(handle));
    }
}

// Positions of the records whose handle equals the given one.
std::vector<std::size_t> matches(const Value& list, const Value& handle) {
    // Positions come out ascending, which list_del relies on. An empty or NaN handle matches no
    // record.
    std::vector<std::size_t> out;
    if (handle.empty()) return out;
    const double h = handle.number_at(0);
    for (std::size_t i = 0; i < list.numel(); ++i) {
        const Value& v = list.field("handle", i);
        if (!v.empty() && v.number_at(0) == h) out.push_back(i);
    }
    return out;
}

// The position holds only until the list is next appended to or deleted from, so it has to be
// looked up again in each call.
std::size_t unique_position(const Value& list, const Value& handle) {
    const std::vector<std::size_t> m = matches(list, handle);
    if (m.size() != 1) {
        runtime::raise("calmodel_impl03:system",
                       "Unexpectedly unable to find unique Matlab calmodel database from handle (verify calmodel is "
                       "initialized and not finished): expected unique known handle; observed " +
                           bridge::variable_disp(handle));
    }
    return m[0];
}

// An unknown handle returns the list as it is, so finishing a model twice raises nothing, whereas
// update and compute_plmodel fail through unique_position.
Value list_del(const Value& list, const Value& handle) {
    const std::vector<std::size_t> m = matches(list, handle);
    if (m.empty()) return list;
    Value out = Value::struct_array(runtime::Dims(list.numel() - m.size(), 1), calmodel_fields());
    std::size_t k = 0, j = 0;
    for (std::size_t i = 0; i < list.numel(); ++i) {
        // j walks the matches while k counts the records kept: with 3 records and a match at 1,
        // record 0 stays at 0 and record 2 moves to 1.
        if (j < m.size() && m[j] == i) {
            ++j;
            continue;
        }
        for (std::size_t f = 0; f < list.num_fields(); ++f) out.set_field_at(f, list.field_at(f, i), k);
        ++k;
    }
    return out;
}

Value list_append(const Value& list, const Value& record) {
    const std::size_t n = list.numel();
    Value out = Value::struct_array(runtime::Dims(n + 1, 1), calmodel_fields());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t f = 0; f < list.num_fields(); ++f) out.set_field_at(f, list.field_at(f, i), i);
    }
    for (std::size_t f = 0; f < record.num_fields(); ++f) out.set_field_at(f, record.field_at(f), n);
    return out;
}

}  // namespace

const std::vector<std::string>& calmodel_fields() {
    static const std::vector<std::string> f = {
        "handle",        "floorplan_info",         "dataset_cache",           "dataset_accuracy_cache",
        "datamatrix",    "datamatrix_accuracy",    "active_floor_id",         "calimage_info",
        "bin_ft",        "rssi_heatmap_cutoff_dbm", "heatmap_bin_num_max",    "client_tx_power_dbm_is_swept",
        "plmodel_info_default", "is_rssi_gathering_reliable", "is_heatmap_site_survey", "z_tobin"};
    return f;
}

CalmodelOutputs calmodel_impl(const Value& method_str, std::span<const Value> inputs) {
    runtime::Frame frame("calmodel_impl");
    // The empty handle slot marks the first call, whatever its method, so both slots are set up
    // together before the branches read them.
    if (handle_slot().empty()) {
        handle_slot() = Value::scalar(1);
        list_slot() = Value::struct_array(runtime::Dims(0, 1), calmodel_fields());
    }
    // A method that is not row text becomes an empty string and ends in the final error branch.
    const std::string m = method_str.is_row_text() ? method_str.to_string() : std::string();
    const Value handle = inputs.empty() ? Value() : inputs[0];
    CalmodelOutputs out;
    if (m == "init") {
        // Tested before a handle is drawn, so a refused init uses up no number.
        if (list_slot().numel() >= MAX_SIMULTANEOUS_CALMODELS) {
            runtime::raise("calmodel_impl04:user",
                           "Maximum number of simultaneous calibration models exceeded; please calibrate some before "
                           "continuing");
        }
        const double h = handle_slot().number_at(0);
        handle_slot() = Value::scalar(h + 1);  // used up even when the model cannot be built
        CalmodelInitResult r = calmodel_init_impl(h, inputs);
        // Reached only when the build succeeded, so a failed init adds no record.
        list_slot() = list_append(list_slot(), r.calmodel);
        out.out1 = Value::scalar(h);
        out.out2 = std::move(r.wall_is_too_many_heavy_walls);
    } else if (m == "update") {
        handle_validate(handle);
        const std::size_t pos = unique_position(list_slot(), handle);
        const auto in = [&](std::size_t k) { return k < inputs.size() ? inputs[k] : Value(); };
        CalmodelUpdateResult r = calmodel_update_impl(list_slot().element(pos), in(1), in(2), in(3), in(4));
        // The new record is written back only after the update has returned; an error raised
        // inside it skips this loop.
        for (std::size_t f = 0; f < r.calmodel.num_fields(); ++f) {
            list_slot().set_field_at(f, r.calmodel.field_at(f), pos);
        }
        out = {std::move(r.plmodel_a), std::move(r.plmodel_bg), std::move(r.err_a), std::move(r.err_bg),
               std::move(r.relative_progress_a_bg), std::move(r.measurements_a_bg_num),
               std::move(r.locations_a_bg_num)};
    } else if (m == "compute_plmodel") {
        handle_validate(handle);
        const Value record = list_slot().element(unique_position(list_slot(), handle));
        // A missing mode is passed as an empty value, which is refused when input checking is on
        // and selects the search when it is off.
        CalmodelComputePlmodelResult r =
            calmodel_compute_plmodel_impl(record, inputs.size() > 1 ? inputs[1] : Value());
        out.out1 = std::move(r.out1);
        out.out2 = std::move(r.out2);
        out.out3 = std::move(r.out3);
    } else if (m == "finish") {
        handle_validate(handle);
        list_slot() = list_del(list_slot(), handle);
    } else {
        runtime::raise("calmodel_impl05:system",
                       "Unexpected calmodel_impl method_str: expected one of init, update, compute_plmodel, finish; "
                       "observed " + bridge::variable_disp(method_str));
    }
    return out;
}

}  // namespace halqon::calibration
