/*
 * Pins the exact text variable_disp produces for values of each kind, and the way disp_debug
 * filters output by the verbosity_level parameter. The display texts matter beyond this file
 * because parameter error messages embed them after "observed". The debug test changes the shared
 * parameter table and sets the level back itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/ops.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

TEST(VariableDisp, WorkedExamples) {
    Value cell_mixed = Value::cell(1, 2);
    cell_mixed.set_cell(0, Value::scalar(1));
    cell_mixed.set_cell(1, Value::text("a"));
    Value cellstr = Value::cell_row({Value::text("a"), Value::text("bc")});
    // A 2x3 char block inside a cell still counts as text: cellstr depends on the class of the
    // contents, not on their shape.
    Value one_matrix_text = Value::cell(1, 1);
    one_matrix_text.set_cell(0, Value::zeros(ClassId::Char, Dims(2, 3)));
    const double inf = std::numeric_limits<double>::infinity();

    // Contents appear only for small values: the 1x2 double shows its numbers, the 1x3 shows just
    // its size. Char rows are printed up to 80 characters, and 81 drops the text. A 1x0 char shows
    // empty quotes while a 0x0 char shows none. An empty cell is reported as cellstr, logicals
    // hide their value, and a struct without fields leaves a trailing blank.
    const std::pair<Value, std::string> cases[] = {
        {Value::scalar(3), "double[1,1] = [3]"},
        {Value::scalar(-90), "double[1,1] = [-90]"},
        {Value::scalar(0.5), "double[1,1] = [0.5]"},
        {Value(), "double[0,0] = []"},
        {Value::zeros(0, 2), "double[0,2] = []"},
        {Value::row({1, 2}), "double[1,2] = [1  2]"},
        {Value::row({-inf, std::nan("")}), "double[1,2] = [-Inf   NaN]"},
        {Value::row({1, 2, 3}), "double[1,3]"},
        {Value::col({-2, 0, 2, 4}), "double[4,1]"},
        {runtime::to_int8(Value::scalar(5)), "int8[1,1] = [5]"},
        {Value::logical(true), "logical[1,1]"},
        {Value::text("abc"), "char[1,3] = 'abc'"},
        {Value::text(""), "char[1,0] = ''"},
        {Value::empty_of(ClassId::Char), "char[0,0]"},
        {Value::text(std::string(80, 'x')), "char[1,80] = '" + std::string(80, 'x') + "'"},
        {Value::text(std::string(81, 'x')), "char[1,81]"},
        {Value::zeros(ClassId::Char, Dims(2, 5)), "char[2,5]"},
        {Value::text("it's"), "char[1,4] = 'it's'"},
        {cellstr, "cellstr[1,2]"},
        {Value::cell(0, 0), "cellstr[0,0]"},
        {one_matrix_text, "cellstr[1,1]"},
        {cell_mixed, "cell[1,2]"},
        {Value::make_struct({{"x", {}}, {"y", {}}}), "struct[1,1] with fields x, y"},
        {Value::struct_array(Dims(3, 1), {"floor_id"}), "struct[3,1] with fields floor_id"},
        {Value::make_struct({}), "struct[1,1] with fields "},
        {Value::zeros(2, 2), "double[2,2]"},
        {Value::zeros(ClassId::Double, Dims({1, 1, 2})), "double[1,1,2]"},
        {Value::zeros(ClassId::Double, Dims({2, 3, 5})), "double[2,3,5]"},
    };
    for (const auto& [value, display] : cases) EXPECT_EQ(variable_disp(value), display);
}

TEST(DispDebug, PrintsByLevel) {
    const Value set = Value::text("set_eval_str");
    const Value name = Value::text("verbosity_level");
    // With no arguments the current level is returned; the checks below rely on it starting at 0.
    EXPECT_EQ(disp_debug(), 0);
    testing::internal::CaptureStdout();
    disp_debug(0, "level zero");
    disp_debug(1, "level one");
    // Empty text at an enabled level still prints its line break, hence the second newline
    // expected below.
    disp_debug(0, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "level zero\n\n");

    // At level 2 a message of level 2 is printed and one of level 3 is not: the limit itself is
    // included.
    parameter_get_set_impl(set, name, Value::text("2"));
    testing::internal::CaptureStdout();
    disp_debug(2, "two");
    disp_debug(3, "three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "two\n");

    // A negative level silences even messages of level 0.
    parameter_get_set_impl(set, name, Value::text("-1"));
    testing::internal::CaptureStdout();
    disp_debug(0, "silent");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // There is no fixture here to restore the level, so later tests in the process depend on this
    // line.
    parameter_get_set_impl(set, name, Value::text("0"));
}

}  // namespace
}  // namespace halqon::bridge
