/*
 * Turns one call from the host into an error record and an output cell. The dispatcher checks the
 * argument list, looks the name up in the request table and hands the descriptor to run_request,
 * which fills the output in stages so that a failure leaves the last finished stage behind. Two
 * nested try blocks split the failures: the inner one writes a failed check or request into the
 * record, the outer one catches a failure of that writing. Input checks can be switched off, so
 * later reads of arguments and fields have to fail on their own.
 */
#include "host/matlab_function_caller.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include "bridge/error_record.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::host {

using runtime::raise;
using runtime::Value;

namespace {

// Guards the read when input checks are off and the argument count was not tested. With one
// argument and k = 1 it raises with expected argument 2 and observed 1.
const Value& argument(std::span<const Value> varargin, std::size_t k) {
    if (k >= varargin.size()) {
        raise(runtime::ids::index, "Index exceeds the number of arguments: expected argument " +
                                       std::to_string(k + 1) + "; observed " + std::to_string(varargin.size()) +
                                       " arguments");
    }
    return varargin[k];
}

// The whole failure text of a caught exception, for the last-resort lines.
std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const runtime::EngineError& err) {
        return err.message();
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown failure";
    }
}

void last_resort_lines(const std::string& text) {
    try {
        bridge::disp_debug(0, "Extremely unexpected Matlab behavior: recovery attempts aborted");
        bridge::disp_debug(0, text);
    } catch (...) {
        // Nothing further can report it.
    }
}

// Takes whole or each_heat_map only; run_request skips none before calling, because none would
// fall through to the heat map branch here. An info with no elements comes back unchanged.
Value to_int8_field(const Value& v, Int8Conversion how) {
    if (how == Int8Conversion::whole) return runtime::to_int8(v);
    // Every heat map in the cell held by the field `heatmap`, in order.
    Value info = v;
    for (std::size_t e = 0; e < info.numel(); ++e) {
        Value maps = info.field("heatmap", e);
        for (std::size_t k = 0; k < maps.numel(); ++k) maps.set_cell(k, runtime::to_int8(maps.cell_at(k)));
        info.set_field("heatmap", std::move(maps), e);
    }
    return info;
}

// The request's frame: presence check, optional fields, preset output, the
// entry call and the 8-bit conversions. `out` holds what it holds when a step
// fails.
void run_request(const RequestDescriptor& d, const Value& in, Value& out) {
    Value in1 = in.cell_at(0);
    input_validate(in1, d.required);
    for (const auto& opt : d.optional) {
        // Fills in absent fields only. A field that was sent empty stays empty, even where the
        // default is something else, such as the scalar 0 for ver.
        if (!in1.has_field(opt.name)) in1.set_field(opt.name, opt.absent);
    }

    std::vector<Value::Field> preset;
    if (d.results.empty()) {
        // A request without results still gets a struct with one field, which the dispatcher
        // overwrites with the elapsed time. Other requests gain that field only after success.
        preset.push_back({"time_elapsed_sec", Value()});
    } else {
        for (const auto& r : d.results) preset.push_back({r.name, Value()});
    }
    Value s = Value::make_struct(std::move(preset));
    // Stored before the engine runs, so a failing entry call still returns the result fields, each
    // empty. A missing required field fails earlier and leaves the dispatcher's 0x0 cell.
    out = Value::cell(1, 1);
    out.set_cell(0, s);

    std::vector<Value> results = d.call(in1);
    // Results are stored by position below, so a wrong count has to stop here before any field is
    // filled.
    if (results.size() != d.results.size()) {
        raise(runtime::ids::unknown, "Unexpected number of results from " + d.name + ": expected " +
                                         std::to_string(d.results.size()) + "; observed " +
                                         std::to_string(results.size()));
    }
    for (std::size_t k = 0; k < results.size(); ++k) s.set_field_at(k, std::move(results[k]));
    // Stored once before conversion: if an 8-bit conversion raises, out keeps the unconverted
    // results. The conversions reach out together, after the last one succeeds.
    out.set_cell(0, s);

    bool converted = false;
    for (std::size_t k = 0; k < d.results.size(); ++k) {
        if (d.results[k].int8 == Int8Conversion::none) continue;
        s.set_field_at(k, to_int8_field(s.field_at(k), d.results[k].int8));
        converted = true;
    }
    if (converted) out.set_cell(0, s);
}

}  // namespace

void input_validate(const Value& input_in, std::span<const std::string> fieldname_list) {
    runtime::Frame frame("input_validate");
    if (!bridge::input_checking_enabled()) return;
    for (const auto& name : fieldname_list) {
        if (!input_in.has_field(name)) {
            raise("input_validate02:system", "Unexpected struct: expected struct with field " + name + "; observed " +
                                                 bridge::variable_disp(input_in));
        }
    }
}

void input_validate(const Value& input_in, const Value& fieldname_list) {
    std::vector<std::string> names;
    names.reserve(fieldname_list.numel());
    for (std::size_t k = 0; k < fieldname_list.numel(); ++k) names.push_back(fieldname_list.cell_at(k).to_string());
    input_validate(input_in, names);
}

CallerResult matlab_function_caller(std::span<const Value> varargin, std::size_t nargout,
                                    std::span<const RequestDescriptor> table) {
    const auto start = std::chrono::steady_clock::now();
    runtime::Frame frame("matlab_function_caller");
    runtime::reset_warnings();

    CallerResult r;
    try {
        // The first record carries the dispatcher's own name, since function_name has not been
        // checked yet; it is replaced once the name has passed.
        r.error_struct = bridge::error_init(Value::text("matlab_function_caller"));
    } catch (...) {
        // No record to return: the caller reports it.
        last_resort_lines(failure_text(std::current_exception()));
        throw;
    }
    r.out = Value::cell(0, 0);

    try {
        try {
            const bool checks = bridge::input_checking_enabled();
            if (checks && varargin.size() != 2) {
                raise("narg_validate02:system", "Unexpected call: expected two input arguments; observed " +
                                                    bridge::variable_disp(Value::scalar(double(varargin.size()))));
            }
            if (checks && nargout != 2) {
                raise("narg_validate03:system", "Unexpected call: expected two output arguments; observed " +
                                                    bridge::variable_disp(Value::scalar(double(nargout))));
            }
            const Value& function_name = argument(varargin, 0);
            const Value& in = argument(varargin, 1);
            if (checks && !function_name.is_row_text()) {
                raise("matlab_function_caller03:system",
                      "Unexpected function_name: expected string; observed " + bridge::variable_disp(function_name));
            }
            if (checks && !(in.is_cell() && in.ndims() == 2 && in.rows() == 1 && in.cols() == 1)) {
                raise("matlab_function_caller04:system",
                      "Unexpected in: expected 1x1 cell; observed " + bridge::variable_disp(in));
            }
            r.error_struct = bridge::error_init(function_name);
            const RequestDescriptor* d = find_request(table, function_name);
            if (!d) {
                raise("matlab_function_caller05:system",
                      "Unexpected function_name: expected well-known function_name; observed " +
                          bridge::variable_disp(function_name));
            }
            run_request(*d, in, r.out);
            // Reached only when run_request returned, so a request that raised gets no elapsed
            // time in its output.
            r.error_struct = bridge::error_clear(r.error_struct);

            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            Value s = r.out.cell_at(0);
            s.set_field("time_elapsed_sec", Value::scalar(elapsed.count()));
            r.out.set_cell(0, std::move(s));
        } catch (...) {
            // The exception is recorded first because error_update receives only the old record
            // and the arguments. If the update raises, the assignment does not happen and the
            // earlier record survives for the outer handler.
            runtime::record_exception(std::current_exception());
            r.error_struct = bridge::error_update(r.error_struct, Value::cell_row({varargin.begin(), varargin.end()}));
        }
    } catch (...) {
        // The record could not be filled: return it as it stood before.
        last_resort_lines(failure_text(std::current_exception()));
    }
    return r;
}

CallerResult matlab_function_caller(std::span<const Value> varargin, std::size_t nargout) {
    return matlab_function_caller(varargin, nargout, request_table());
}

CallerResult matlab_function_caller(const Value& function_name, const Value& in) {
    const Value args[] = {function_name, in};
    return matlab_function_caller(args, 2);
}

}  // namespace halqon::host
