// Every request through the dispatcher, as the JNI entry calls it, with input
// checks on or off. The bytes are read as a small grammar: a flag byte, the
// request, then one value per field the request reads (named after those
// fields, so that the fuzzer reaches past the presence checks into the
// kernels), then a few stray fields. Values are trees of every class the
// runtime holds, in shapes from empty to N-d, filled with ordinary, extreme
// and non-finite numbers. Any input must end in an error record or a result.
//
// The requests are the dispatcher's own table, so a request that is served
// later is fuzzed as it is without a change here. What a new request may need:
// the field names its kernels read below in{1} in text_bank() (fuzz_input.hpp),
// and a line in kRequestBudgets if its work grows much faster than its input.
// Requests on an open store need that store opened first (open_calmodel).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "calibration/calmodel_impl.hpp"
#include "host/matlab_function_caller.hpp"
#include "host/request_table.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;
namespace fuzz = halqon::fuzz;

// Numbers in one input: small trees reach the same code paths many times
// more often, and the kernels' speed on large inputs is for the benchmarks.
constexpr std::size_t kElementBudget = 1 << 12;

// Requests whose work grows much faster than their input get a smaller
// budget, so that one slow input is not taken for a hang. A noisy image has
// many outlines per pixel: a 12x256 one of 256 values takes seconds under
// the sanitizers and the coverage counters.
struct RequestBudget {
    const char* name;
    std::size_t elements;
};
constexpr RequestBudget kRequestBudgets[] = {{"image_extract_contour", 1 << 8}};

std::size_t budget_of(const std::string& request) {
    for (const auto& b : kRequestBudgets) {
        if (request == b.name) return b.elements;
    }
    return kElementBudget;
}

// Names the table does not hold, each one edit away from a real one or odd in form.
using namespace std::string_view_literals;
constexpr std::string_view kUnknownNames[] = {""sv, "buffer_polylinE"sv, "buffer_polyline "sv, "polygon_validate\0x"sv,
                                              "image_extract_contour_impl"sv, "site_survey"sv, "test_echo"sv};

// Back to the state of a freshly loaded library, so that each input is
// judged alone: the parameter table and the open stores. Tables that only
// cache what they derive from constants stay.
void reset_engine_state() {
    using halqon::bridge::Global;
    for (Global g : {Global::site_survey_list, Global::site_survey_handle, Global::calmodel_list,
                     Global::calmodel_handle, Global::parameter_list, Global::globalRfProperties}) {
        halqon::bridge::global(g) = Value();
    }
}

// The requests on an open calibration model reach it only with its handle:
// before one of them, a model (handle 1) is opened and fed a small walk, and
// a control byte may give the input that handle.
bool needs_open_calmodel(const halqon::host::RequestDescriptor* d) {
    if (!d) return false;
    const std::string_view name = d->name;
    return name.starts_with("calmodel_") && name != "calmodel_init" && name != "calmodel_get_progress";
}

void build_calmodel() {
    using halqon::runtime::Dims;
    const Value ap = Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                                         {"floor_id", Value::text("F1")},
                                         {"xyz_ft", Value::row({30, 20, 10})},
                                         {"azimuth_rad", Value::scalar(0)},
                                         {"elevation_rad", Value::scalar(0)},
                                         {"tx_power_dbm", Value::scalar(20)},
                                         {"band", Value::scalar(1)},
                                         {"antenna_name", Value::text("CEILING-MOUNT-2G4")}});
    const Value floor =
        Value::make_struct({{"floor_id", Value::text("F1")}, {"wall", Value::row({0, 10, 0, 0, 1})}});
    std::vector<Value> init(12);
    init[0] = floor;
    init[1] = Value::text("F1");
    init[2] = ap;
    init[3] = Value::row({40, 60});
    halqon::calibration::calmodel_impl(Value::text("init"), init);

    constexpr std::size_t n = 12;
    Value walk = Value::struct_array(
        Dims(n, 1), {"dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft", "ap_azimuth_rad", "ap_elevation_rad",
                     "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm", "client_floor_id",
                     "client_xyz_ft", "client_tx_power_dbm", "pair_id", "count"});
    for (std::size_t k = 0; k < n; ++k) {
        const double x = 5 + 4.0 * double(k), y = 4 + 3.0 * double(k % 4);
        const Value fields[] = {Value::scalar(double(k % 3 + 1)), ap.field("mac_address"), Value::text("F1"),
                                ap.field("xyz_ft"), Value::scalar(0), Value::scalar(0), ap.field("antenna_name"),
                                Value::scalar(20), Value::scalar(1), Value::scalar(-40 - 2 * double(k)),
                                Value::text("F1"), Value::row({x, y, 3}), Value::scalar(16), Value::scalar(0),
                                Value::scalar(1)};
        for (std::size_t f = 0; f < std::size(fields); ++f) walk.set_field_at(f, fields[f], k);
    }
    const Value update[] = {Value::scalar(1), walk, Value(), Value::text(""), Value::scalar(0)};
    halqon::calibration::calmodel_impl(Value::text("update"), update);
}

// The store holding that model, built once: opening it for every input would
// cost more than most requests.
void open_calmodel() {
    using halqon::bridge::Global;
    static const std::pair<Value, Value> opened = [] {
        build_calmodel();
        return std::pair(halqon::bridge::global(Global::calmodel_list),
                         halqon::bridge::global(Global::calmodel_handle));
    }();
    halqon::bridge::global(Global::calmodel_list) = opened.first;
    halqon::bridge::global(Global::calmodel_handle) = opened.second;
}

void set_parameter(const char* name, const Value& v) {
    halqon::bridge::parameter_get_set_impl(Value::text("set"), Value::text(name), v);
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fuzz_request: %s\n", what);
    std::abort();
}

// "double[2x3]" and, for a struct, its fields' forms: enough to tell a finding's input.
std::string shape_of(const Value& v, int depth = 0) {
    std::string s = std::string(v.class_name()) + "[" + v.dims().to_string() + "]";
    if (v.is_struct() && v.numel() > 0 && depth < 3) {
        s += "{";
        for (std::size_t f = 0; f < v.num_fields(); ++f) {
            s += (f ? ", " : "") + v.field_names()[f] + ": " + shape_of(v.field_at(f), depth + 1);
        }
        s += "}";
    }
    return s;
}

// The reply must be an error record with its six fields, and, when that
// record names no error, the 1x1 cell of the request's results.
void check_reply(const halqon::host::CallerResult& r) {
    const Value& e = r.error_struct;
    if (!e.is_struct() || e.numel() != 1 || !e.has_field("lasterror_identifier") ||
        !e.has_field("lasterror_message")) {
        finding("the error record is missing or malformed");
    }
    if (std::getenv("HALQON_FUZZ_TRACE")) {
        // The record names any value given as the request name: show texts only.
        const auto text = [&](const char* field) {
            const Value& v = e.field(field);
            return v.is_char() ? v.to_string() : "<" + shape_of(v) + ">";
        };
        std::fprintf(stderr, "fuzz_request: %s -> %s %s\n", text("function_name").c_str(),
                     text("lasterror_identifier").c_str(), text("lasterror_message").substr(0, 160).c_str());
    }
    if (!e.field("lasterror_identifier").empty()) return;
    if (!(r.out.is_cell() && r.out.numel() == 1 && r.out.cell_at(0).is_struct())) {
        finding("a request without an error returned no result struct");
    }
}

// in{1}: the request's own fields, each present or not, then stray ones.
Value request_input(fuzz::Input& in, const halqon::host::RequestDescriptor* d) {
    std::vector<Value::Field> fields;
    const bool open_handle = needs_open_calmodel(d) && in.byte() % 2;
    const auto add = [&](const std::string& name) {
        for (const auto& f : fields) {
            if (f.first == name) return;
        }
        fields.push_back({name, open_handle && name == "handle" ? Value::scalar(1) : in.value(0)});
    };
    if (d) {
        // A zero control byte drops the field: the presence check's own case.
        for (const auto& name : d->required) {
            if (in.byte() != 0) add(name);
        }
        for (const auto& opt : d->optional) {
            if (in.byte() % 2) add(opt.name);
        }
    }
    for (unsigned extra = in.byte() % 4; extra > 0; --extra) add(in.field_name());
    Value s = Value::make_struct(std::move(fields));
    switch (in.byte() % 16) {
        case 0: return in.value(0);             // not a struct at all
        case 1: return Value::struct_array(halqon::runtime::Dims(1, 2), s.field_names());  // two elements
        case 2: return Value::struct_array(halqon::runtime::Dims(0, 0), s.field_names());  // none
        default: return s;
    }
}

// One decoded call: the arguments and the number of results asked for.
struct Call {
    bool checks = true;
    bool dump = false;  // write the crash dump of a failure (slow: most inputs skip it)
    bool calmodel_open = false;  // a model with a walk, handle 1, before the call
    std::vector<Value> args;
    std::size_t nargout = 2;
};

Call decode(fuzz::Input& in) {
    const auto table = halqon::host::request_table();
    Call c;
    const unsigned flags = in.byte();
    c.checks = flags & 1;
    // HALQON_FUZZ_CHECKS=0 or 1 holds the checks off or on for a whole run.
    if (const char* forced = std::getenv("HALQON_FUZZ_CHECKS")) c.checks = forced[0] == '1';
    c.dump = (flags >> 1) % 16 == 1;
    const unsigned pick = in.byte() % (table.size() + std::size(kUnknownNames) + 1);

    const halqon::host::RequestDescriptor* d = nullptr;
    Value name;
    if (pick < table.size()) {
        d = &table[pick];
        name = Value::text(d->name);
        in.limit(budget_of(d->name));
    } else if (pick < table.size() + std::size(kUnknownNames)) {
        name = Value::text(kUnknownNames[pick - table.size()]);
    } else {
        name = in.value(0);  // any value in place of the name
    }

    c.calmodel_open = needs_open_calmodel(d);
    const Value in1 = request_input(in, d);
    Value cell = Value::cell(1, 1);
    cell.set_cell(0, in1);
    if ((flags >> 1) % 16 == 0) cell = Value::cell_row({in1, in1});  // a 1x2 cell
    c.args = {name, cell};
    if ((flags >> 5) == 7) {
        // The generic form with a wrong number of arguments or results.
        c.args.resize(in.byte() % 4, Value());
        c.nargout = in.byte() % 4;
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_engine_state();
    fuzz::Input in(std::span<const std::uint8_t>(data, size), kElementBudget);
    Call c;
    try {
        c = decode(in);
    } catch (const std::exception&) {
        return -1;  // beyond what the runtime can hold: not an input worth keeping
    }
    try {
        if (c.calmodel_open) open_calmodel();
        set_parameter("input_checking_enable", Value::scalar(c.checks ? 1 : 0));
        // A missing directory gives the record without a dump, as for any host.
        if (!c.dump) set_parameter("working_directory", Value::text("/nonexistent-fuzz-directory/"));
        if (std::getenv("HALQON_FUZZ_TRACE") && c.args.size() == 2 && c.args[1].is_cell() && c.args[1].numel() > 0) {
            std::fprintf(stderr, "fuzz_request: checks %d, in{1} %s\n", int(c.checks),
                         shape_of(c.args[1].cell_at(0)).c_str());
        }
        check_reply(halqon::host::matlab_function_caller(c.args, c.nargout));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_request: an exception left the dispatcher: %s\n", e.what());
        std::abort();
    }
    return 0;
}
