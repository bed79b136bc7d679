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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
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
        std::fprintf(stderr, "fuzz_request: %s -> %s %s\n", e.field("function_name").to_string().c_str(),
                     e.field("lasterror_identifier").to_string().c_str(),
                     e.field("lasterror_message").to_string().substr(0, 160).c_str());
    }
    if (!e.field("lasterror_identifier").empty()) return;
    if (!(r.out.is_cell() && r.out.numel() == 1 && r.out.cell_at(0).is_struct())) {
        finding("a request without an error returned no result struct");
    }
}

// in{1}: the request's own fields, each present or not, then stray ones.
Value request_input(fuzz::Input& in, const halqon::host::RequestDescriptor* d) {
    std::vector<Value::Field> fields;
    const auto add = [&](const std::string& name) {
        for (const auto& f : fields) {
            if (f.first == name) return;
        }
        fields.push_back({name, in.value(0)});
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
