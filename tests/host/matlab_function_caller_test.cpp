/*
 * Drives matlab_function_caller the way a host does, with a request name and a cell holding one
 * input struct, and looks at the two things it returns: the output cell and error_struct. Failures
 * are expected to be recorded in error_struct, not thrown, so the tests read the identifier from
 * there. Some tests use real requests; the others pass a small table of made-up requests, which
 * lets each step of the frame fail on its own. Input checking is a setting shared by the whole
 * process, so tests that switch it off do so through a scoped guard.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/matlab_function_caller.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"

namespace halqon::host {
namespace {

using runtime::ClassId;
using runtime::Value;

Value T(const char* s) { return Value::text(s); }
// Wraps a struct in the 1 x 1 cell that the caller expects as its second input. The output comes
// back in a cell as well, which is why tests read r.out.cell_at(0).
Value in_of(Value s) {
    Value c = Value::cell(1, 1);
    c.set_cell(0, std::move(s));
    return c;
}
std::string text(const Value& record, const char* field) { return record.field(field).to_string(); }

// Sets input checking for the life of the object. The destructor also runs when a fatal assertion
// leaves the test early, so later tests in the process do not inherit the setting. It puts back 1,
// not the former value, so an inner guard would switch checks on for the rest of an outer one.
struct SetChecks {
    explicit SetChecks(double on) { bridge::parameter_get_set_impl(T("set"), T("input_checking_enable"), Value::scalar(on)); }
    ~SetChecks() { bridge::parameter_get_set_impl(T("set"), T("input_checking_enable"), Value::scalar(1)); }
};

TEST(MatlabFunctionCaller, ArgumentAndResultCountsAreCheckedOnTheGenericForm) {
    const Value three[] = {T("parameter_get_set"), in_of(Value::make_struct({})), Value()};
    // The 2 is the number of results asked for, which is right here; the three inputs are what
    // must be refused.
    CallerResult r = matlab_function_caller(three, 2);
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), "narg_validate02:system");
    EXPECT_NE(text(r.error_struct, "lasterror_message")
                  .find("Unexpected call: expected two input arguments; observed double[1,1] = [3]"),
              std::string::npos);
    // The failure comes before any request is looked up, so it is reported under the caller's own
    // name. A failure inside an entry carries the request's name instead.
    EXPECT_EQ(text(r.error_struct, "function_name"), "matlab_function_caller");

    // The span drops the third input, so the number of results is now the one thing wrong, and the
    // identifier changes from 02 to 03.
    r = matlab_function_caller(std::span(three, 2), 1);
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), "narg_validate03:system");
    EXPECT_TRUE(r.out.is_cell() && r.out.empty());
}

TEST(MatlabFunctionCaller, WithChecksOffAMissingArgumentIsRecorded) {
    SetChecks off(0);
    const Value one[] = {T("parameter_get_set")};
    const CallerResult r = matlab_function_caller(one, 2);
    // With checks off the count is not refused up front. Reading the absent second argument then
    // fails as an index error, which must still be recorded and not escape to the host.
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), runtime::ids::index);
    EXPECT_TRUE(r.out.is_cell() && r.out.empty());
}

// Lines of standard output that start a warning.
std::size_t warning_lines(const std::string& out) {
    std::size_t n = 0;
    // Counts each occurrence of the text, wherever it stands in the output. Searching on from p +
    // 1 cannot count one twice, since the text does not overlap itself.
    for (std::size_t p = out.find("Warning: "); p != std::string::npos; p = out.find("Warning: ", p + 1)) ++n;
    return n;
}

TEST(MatlabFunctionCaller, ARequestPrintsEachWarningOnce) {
    // A negative width gives every segment's band no outer contour.
    std::vector<double> xy;
    // The list holds the x values 0 to 49 first and then the y values 0, 1, 0, 1 and so on, one
    // matrix column after the other. The 50 points make a zigzag of 49 segments, each a chance to
    // repeat the warning.
    const std::size_t n = 50;
    for (std::size_t k = 0; k < n; ++k) xy.push_back(static_cast<double>(k));
    for (std::size_t k = 0; k < n; ++k) xy.push_back(static_cast<double>(k % 2));
    const Value in = in_of(Value::make_struct(
        {{"xy", Value::from_vector<double>(runtime::Dims(n, 2), xy)}, {"width", Value::scalar(-1)}}));
    // The second call must print the warning again. A record of printed warnings that outlived one
    // request would give 1 and then 0.
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStdout();
        matlab_function_caller(T("buffer_polyline"), in);
        // Fetching the text also ends the capture. GoogleTest allows one stdout capture at a time,
        // so this has to happen before the next turn starts another.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(warning_lines(out), 1u) << "call " << call << ":\n" << out;
    }
}

TEST(MatlabFunctionCaller, NarrowSurveyTableWithChecksOffIsAnError) {
    SetChecks off(0);
    // The first table has rows but too few columns. The second has two rows and no column, so a
    // test of the row count alone would not see that it is empty.
    for (const Value& table : {Value::filled(runtime::Dims(5, 2), 3), Value::zeros(2, 0)}) {
        const Value in = in_of(Value::make_struct({{"heatmap", Value::filled(runtime::Dims(4, 4), -70)},
                                                   {"start_ft", Value::row({0, 0})},
                                                   {"bin_ft", Value::scalar(2)},
                                                   {"heatmap_tx_power_dbm", Value::scalar(20)},
                                                   {"ap_xyz_ft", Value::row({1, 1, 10})},
                                                   {"client_xyz_txp_rssi_count_prop", table}}));
        const CallerResult r = matlab_function_caller(T("heatmap_apply_site_survey"), in);
        EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), runtime::ids::index) << table.dims().to_string();
    }
}

// A table of made-up requests shows the frame's steps one by one.
std::vector<Value> returns_nothing(const Value&) { return {}; }
// The struct in first place is what the whole-number conversion of late_failure cannot handle; the
// text in second place shows that the results were stored before that.
std::vector<Value> returns_struct(const Value&) { return {Value::make_struct({{"a", Value::scalar(1)}}), T("kept")}; }
std::vector<Value> returns_too_few(const Value&) { return {}; }
std::vector<Value> returns_heat_map_info(const Value&) {
    // The values probe the conversion limits: -128.5 and 130 fall outside the 8-bit range, NaN has
    // no integer value, and the last map has no rows.
    const Value maps = Value::cell_col({Value::row({-128.5, 130}), Value::row({std::nan(""), -3.2}),
                                        Value::zeros(0, 3)});
    return {Value::make_struct({{"heatmap", maps}, {"bin_ft", Value::scalar(4.7)}})};
}
std::vector<Value> fails(const Value&) { runtime::raise("made_up07:system", "Unexpected failure: of the entry"); }

// Each row gives a name, the required fields, the optional fields with their defaults, the results
// with their 8-bit conversion, and the entry function. The table is static, so the returned
// reference stays valid across calls.
const std::vector<RequestDescriptor>& made_up_table() {
    static const std::vector<RequestDescriptor> t = {
        {"no_results", {}, {}, {}, returns_nothing},
        {"late_failure", {}, {}, {{"a", Int8Conversion::whole}, {"b"}}, returns_struct},
        {"too_few", {}, {}, {{"a"}}, returns_too_few},
        {"heat_maps", {}, {}, {{"heatmap_info", Int8Conversion::each_heat_map}}, returns_heat_map_info},
        {"fails", {"x"}, {{"opt", Value()}}, {{"r1"}, {"r2"}}, fails},
    };
    return t;
}

CallerResult call_made_up(const char* name, Value in1 = Value::make_struct({})) {
    const Value args[] = {T(name), in_of(std::move(in1))};
    return matlab_function_caller(args, 2, made_up_table());
}

TEST(MatlabFunctionCaller, RequestWithoutResultsGetsTimeElapsedAlone) {
    const CallerResult r = call_made_up("no_results");
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), "");
    const Value& s = r.out.cell_at(0);
    // This is fatal on failure because the lines after it read the field by name.
    ASSERT_EQ(s.field_names(), std::vector<std::string>{"time_elapsed_sec"});
    EXPECT_TRUE(s.field("time_elapsed_sec").is_double() && s.field("time_elapsed_sec").is_scalar());
    EXPECT_GE(s.field("time_elapsed_sec").scalar_value(), 0);
}

// The output starts with each declared result preset to an empty value, and time_elapsed_sec is
// added only once a request has succeeded. A failing entry therefore leaves r1 and r2 and nothing
// else.
TEST(MatlabFunctionCaller, FailureInsideTheEntryKeepsThePresetWithoutTime) {
    const CallerResult r = call_made_up("fails", Value::make_struct({{"x", Value::scalar(1)}}));
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), "made_up07:system");
    EXPECT_EQ(text(r.error_struct, "function_name"), "fails");
    const Value& s = r.out.cell_at(0);
    ASSERT_EQ(s.field_names(), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(s.field("r1").identical(Value()));
}

TEST(MatlabFunctionCaller, FailureAfterTheEntryKeepsItsResults) {
    // The 8-bit conversion of a struct fails once the results are assigned.
    const CallerResult r = call_made_up("late_failure");
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), runtime::ids::klass);
    const Value& s = r.out.cell_at(0);
    // The missing time_elapsed_sec shows that conversion comes before the time is added.
    ASSERT_EQ(s.field_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(s.field("a").is_struct());
    EXPECT_EQ(s.field("b").to_string(), "kept");
}

// The table declares one result and the entry returns none, which the frame must notice before it
// reads the first one.
TEST(MatlabFunctionCaller, WrongNumberOfResultsIsRecorded) {
    const CallerResult r = call_made_up("too_few");
    EXPECT_EQ(text(r.error_struct, "lasterror_identifier"), runtime::ids::unknown);
}

TEST(MatlabFunctionCaller, EveryHeatMapOfAHeatMapInfoIsConverted) {
    const CallerResult r = call_made_up("heat_maps");
    ASSERT_EQ(text(r.error_struct, "lasterror_identifier"), "");
    const Value& info = r.out.cell_at(0).field("heatmap_info");
    const Value& maps = info.field("heatmap");
    ASSERT_EQ(maps.numel(), 3u);
    // Out-of-range values saturate: -128.5 becomes -128 and 130 becomes 127. In the next map NaN
    // becomes 0 and -3.2 rounds to -3, and the empty map keeps its 0 x 3 size while its class
    // changes.
    EXPECT_TRUE(maps.cell_at(0).identical(Value::from_vector<std::int8_t>(runtime::Dims(1, 2), {-128, 127})));
    EXPECT_TRUE(maps.cell_at(1).identical(Value::from_vector<std::int8_t>(runtime::Dims(1, 2), {0, -3})));
    EXPECT_TRUE(maps.cell_at(2).identical(Value::empty_of(ClassId::Int8, runtime::Dims(0, 3))));
    EXPECT_EQ(info.field("bin_ft").scalar_value(), 4.7);  // the other fields are left alone
}

// Both c and a are missing, and c must be named because it comes first in the list, although a
// sorts before it. Field b holds an empty value and still counts as present.
TEST(InputValidate, ReportsTheFirstMissingNameInListOrder) {
    const Value s = Value::make_struct({{"b", Value()}});
    const Value names = Value::cell_row({T("b"), T("c"), T("a")});
    try {
        input_validate(s, names);
        FAIL() << "no error";
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "input_validate02:system");
        EXPECT_EQ(e.message(), "Unexpected struct: expected struct with field c; observed struct[1,1] with fields b");
    }
    // A value that is not a struct fails on the first name.
    EXPECT_THROW(input_validate(Value::scalar(1), Value::cell_row({T("z")})), runtime::EngineError);
    // The guard comes last because the checks above need input checking on. From here even a value
    // that is not a struct passes.
    SetChecks off(0);
    EXPECT_NO_THROW(input_validate(Value::scalar(1), names));
}

}  // namespace
}  // namespace halqon::host
