/*
 * Exercises the process-wide parameter table through its string methods, its numeric row reads and
 * its literal parser. Most tests go through call(), which turns a returned Value or a thrown
 * EngineError into plain strings, so success and failure are compared in the same way. Tests that
 * change a parameter rely on the fixture's TearDown to write the default back, which lets them run
 * in any order within one process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::EngineError;
using runtime::Value;

Value T(const char* s) { return Value::text(s); }

// On success identifier and message are empty; on failure text is empty. Comparing identifier with
// "" therefore checks that a parameter call did not fail.
struct Outcome {
    std::string identifier;
    std::string message;
    std::string text;  // the text returned on success
};

// Leaving out value passes a default Value, a 0x0 double, which the reading methods accept.
Outcome call(const Value& method, const Value& name, const Value& value = {}) {
    try {
        const Value out = parameter_get_set_impl(method, name, value);
        // A char result is compared raw, so get_eval_str on verbosity_level yields 0. Other
        // classes go through variable_disp, where the same number would read double[1,1] = [0].
        return {"", "", out.is_char() ? out.to_string() : variable_disp(out)};
    } catch (const EngineError& e) {
        return {e.identifier(), e.message(), ""};
    }
}

// The table is process-wide: every test puts back what it changes.
class ParameterTable : public ::testing::Test {
protected:
    // Runs after each test body, even when an assertion has failed. A test that changes a further
    // parameter needs a line here, or later tests see the changed value.
    void TearDown() override {
        parameter_get_set_impl(T("set"), T("working_directory"), Value::empty_of(ClassId::Char));
        parameter_get_set_impl(T("set"), T("verbosity_level"), Value::scalar(0));
        parameter_get_set_impl(T("set"), T("rssi_location_cutoff_dbm"), Value::scalar(-75));
        // This default is a 4x1 column, which set_eval_str could not restore because it refuses
        // matrix text; set takes the Value itself.
        parameter_get_set_impl(T("set"), T("node_locate_client_tx_power_dbm_sweep_db"), Value::col({-2, 0, 2, 4}));
        parameter_get_set_impl(T("set"), T("input_checking_enable"), Value::scalar(1));
    }
};

// A numeric method argument is a row number counted from 1, and no name is needed. The sweep
// column is checked by row because get_eval_str handles just scalar doubles and strings, so it
// cannot appear in the list of texts below.
TEST_F(ParameterTable, DefaultsByRowAndByName) {
    EXPECT_EQ(parameter_get_set_impl(Value::scalar(1)).scalar_value(), 1);
    EXPECT_TRUE(parameter_get_set_impl(Value::scalar(3)).identical(Value::col({-2, 0, 2, 4})));
    const std::pair<const char*, const char*> defaults[] = {
        {"input_checking_enable", "1"},
        {"node_locate_use_expected_location", "1"},
        {"working_directory", "''"},
        {"rssi_is_same_floor_dbm", "0"},
        {"rssi_sensitivity_cutoff_dbm", "-90"},
        {"rssi_location_cutoff_dbm", "-75"},
        {"rssi_loc_list_len_min", "4"},
        {"verbosity_level", "0"},
        {"calmodel_measurement_num_required", "150"},
        {"calmodel_location_num_required", "50"},
        {"antenna_is_zero_elevation_pattern", "0"},
        {"calmodel_compute_plmodel_mmse_includes_intercept", "0"},
        {"node_locate_all_use_all_rssis", "0"},
    };
    for (const auto& [name, text] : defaults) EXPECT_EQ(call(T("get_eval_str"), T(name)).text, text) << name;
    // The text '' does not tell a 0x0 char from a 1x0 one; identical() pins the default to 0x0.
    EXPECT_TRUE(parameter_get("working_directory").identical(Value::empty_of(ClassId::Char)));
}

TEST_F(ParameterTable, SetEvalStrReadsOneLiteral) {
    struct Case { const char* name; const char* literal; const char* reply; };
    // Replies carry up to 20 significant digits, so 0.1 shows its stored binary value. Outer
    // blanks and tabs are dropped. A non-empty working_directory gains a closing slash unless it
    // has one, while '' stays empty. A doubled quote is stored as one and is not doubled again in
    // the reply, so 'it's/' could not be fed back as a literal. The last case puts a scalar where
    // a column was: the class has to match, the size does not.
    const Case cases[] = {
        {"rssi_location_cutoff_dbm", "0.1", "0.10000000000000000555"},
        {"rssi_location_cutoff_dbm", "-7.5e1", "-75"},
        {"rssi_location_cutoff_dbm", " \t1e-5 ", "1.0000000000000000818e-05"},
        {"rssi_location_cutoff_dbm", "-Inf", "-Inf"},
        {"rssi_location_cutoff_dbm", "nan", "NaN"},
        {"rssi_location_cutoff_dbm", "+.5", "0.5"},
        {"rssi_location_cutoff_dbm", "5.", "5"},
        {"verbosity_level", "  2  ", "2"},
        {"working_directory", "'/data/run1'", "'/data/run1/'"},
        {"working_directory", "'/data/run1/'", "'/data/run1/'"},
        {"working_directory", "''", "''"},
        {"working_directory", "'it''s'", "'it's/'"},
        {"node_locate_client_tx_power_dbm_sweep_db", "3", "3"},
    };
    for (const auto& c : cases) {
        const Outcome o = call(T("set_eval_str"), T(c.name), T(c.literal));
        EXPECT_EQ(o.identifier, "") << c.literal << " " << o.message;
        EXPECT_EQ(o.text, c.reply) << c.literal;
    }
    // Reads what the last working_directory case stored, so the order of the cases matters here.
    EXPECT_EQ(parameter_get("working_directory").to_string(), "it's/");
}

TEST_F(ParameterTable, NothingButLiteralsIsAccepted) {
    // Sums, matrices, names and calls are refused because the text is parsed as one number or one
    // quoted string and is not evaluated. Inf and nan are accepted above, but Infinity is not.
    const char* refused[] = {"1+1", "[-2;0;2;4]", "abc", "'it's'", "", "   ", "1e", "e5", ".", "--1",
                             "Infinity", "pi", "'open", "1 2", "0x10", "exit", "(1)"};
    for (const char* text : refused) {
        const Outcome o = call(T("set_eval_str"), T("rssi_location_cutoff_dbm"), T(text));
        EXPECT_EQ(o.identifier, "parameter_get_set_impl07:system") << text;
    }
    EXPECT_EQ(call(T("set_eval_str"), T("verbosity_level"), T("1+1")).message,
              "Unexpected parameter_value; expected valid input to eval; observed char[1,3] = '1+1'");
    // A text that is no literal fails with 07 even for an unknown name.
    EXPECT_EQ(call(T("set_eval_str"), T("nope"), T("1+1")).identifier, "parameter_get_set_impl07:system");
    // The blank in " ; observed" is part of the message.
    EXPECT_EQ(call(T("set_eval_str"), T("working_directory"), T("5")).message,
              "Unexpected parameter_value; expected its evaluated type to be char ; observed double[1,1] = [5]");
    // The quoted 2 is a valid literal, so it passes the parsing step and fails at the later
    // comparison of classes.
    EXPECT_EQ(call(T("set_eval_str"), T("verbosity_level"), T("'2'")).message,
              "Unexpected parameter_value; expected its evaluated type to be double ; observed char[1,1] = '2'");
    // The refused 5 left the stored directory untouched.
    EXPECT_EQ(parameter_get("working_directory").numel(), 0u);
}

TEST_F(ParameterTable, EveryIdentifierAndMessage) {
    struct Case { Value method, name, value; const char* id; const char* message; };
    // The rows also fix the order of the checks: bogus with a numeric name gives 03, not 09, so
    // the name must be a string before the method is looked up. An empty method counts as no
    // string. Names match exactly, so a capital letter or a trailing blank makes a name unknown.
    const Case cases[] = {
        {Value::logical(true), T("x"), {}, "parameter_get_set_impl02:system",
         "Unexpected method_str; expected string; observed logical[1,1]"},
        {Value::empty_of(ClassId::Char), T("x"), {}, "parameter_get_set_impl02:system",
         "Unexpected method_str; expected string; observed char[0,0]"},
        {T("get"), Value::scalar(5), {}, "parameter_get_set_impl03:system",
         "Unexpected parameter_name; expected string; observed double[1,1] = [5]"},
        {T("bogus"), Value::scalar(5), {}, "parameter_get_set_impl03:system",
         "Unexpected parameter_name; expected string; observed double[1,1] = [5]"},
        {T("set_eval_str"), T("verbosity_level"), Value::scalar(1), "parameter_get_set_impl04:system",
         "Unexpected parameter_value; expected string; observed double[1,1] = [1]"},
        {T("get"), T("Verbosity_level"), {}, "parameter_get_set_impl05:system",
         "Unexpected parameter_name; expected known string; observed char[1,15] = 'Verbosity_level'"},
        {T("get"), T("verbosity_level "), {}, "parameter_get_set_impl05:system",
         "Unexpected parameter_name; expected known string; observed char[1,16] = 'verbosity_level '"},
        {T("set"), T("verbosity_level"), T("2"), "parameter_get_set_impl08:system",
         "Unexpected parameter_value; expected its evaluated type to be double ; observed char[1,1] = '2'"},
        {T("GET"), T("verbosity_level"), {}, "parameter_get_set_impl09:system",
         "Unexpected method_str; expected get, get_eval_str, set, set_eval_str; observed char[1,3] = 'GET'"},
        {T("get_eval_str"), T("node_locate_client_tx_power_dbm_sweep_db"), {}, "parameter_get_set_impl10:system",
         "Unexpected value; expected scalar double or string; observed double[4,1]"},
    };
    for (const auto& c : cases) {
        const Outcome o = call(c.method, c.name, c.value);
        EXPECT_EQ(o.identifier, c.id) << c.message;
        EXPECT_EQ(o.message, c.message);
    }
}

TEST_F(ParameterTable, ChecksRunWithInputCheckingOff) {
    parameter_get_set_impl(T("set"), T("input_checking_enable"), Value::scalar(0));
    // Confirms that the switch is really off; otherwise the two checks below would prove nothing.
    EXPECT_FALSE(input_checking_enabled());
    EXPECT_EQ(call(T("set_eval_str"), T("verbosity_level"), T("1+1")).identifier, "parameter_get_set_impl07:system");
    EXPECT_EQ(call(T("GET"), T("verbosity_level")).identifier, "parameter_get_set_impl09:system");
}

TEST_F(ParameterTable, FastReadRejectsRowsOutsideTheTable) {
    EXPECT_THROW(parameter_row(0), EngineError);
    // The 13 names in the defaults list and the sweep parameter make 14 rows, so 15 is the first
    // row past the end. Adding a parameter moves this limit.
    EXPECT_THROW(parameter_row(15), EngineError);
    // A fractional or NaN row raises the general indexing identifier, not one of the numbered
    // parameter errors. NaN needs its own case because ordered comparisons with it are false.
    EXPECT_EQ(call(Value::scalar(2.5), {}).identifier, runtime::ids::index);
    EXPECT_EQ(call(Value::scalar(std::nan("")), {}).identifier, runtime::ids::index);
}

}  // namespace
}  // namespace halqon::bridge
