/*
 * Builds small columns of AP records, runs them through ap_info_validate and pins the error
 * identifiers, the message texts, the accepted bounds and the filtered result. Most failing cases
 * take a record that passes and spoil one thing in it, so the expected error can come from that
 * change alone. Records that pass the checks go on to a filter that keeps known pairs of antenna
 * name and band, and valid_idx holds their one-based positions. Two tests also depend on state
 * outside the call: the pattern table globals and the input_checking_enable parameter.
 */
#include "radio/ap_info_validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "helpers.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::failure_of;
using testing::ParameterOverride;

const double kNan = std::numeric_limits<double>::quiet_NaN();
Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// One AP record of the eight fields; `change` replaces one of them.
Value ap(const char* antenna = "INTERNAL-OMNI-3", double band = 0, const char* field = nullptr, Value value = {}) {
    // The defaults pass the checks and form a known pair, INTERNAL-OMNI-3 with band 0, so a case
    // fails only through what it changes.
    Value r = Value::make_struct({
        {"mac_address", T("00:11:22:33:44:55")},
        {"floor_id", T("floor-1")},
        {"xyz_ft", Value::row({10, 20, 9})},
        {"azimuth_rad", S(0.5)},
        {"elevation_rad", S(0)},
        {"tx_power_dbm", S(17)},
        {"band", S(band)},
        {"antenna_name", T(antenna)},
    });
    if (field) r.set_field(field, std::move(value));
    return r;
}

Value column(std::vector<Value> records) { return runtime::vertcat(std::span<const Value>(records)); }
Value without(Value r, const char* field) {
    r.remove_field(field);
    return r;
}

// Mode 1 demands exactly one record; mode 0 takes a column of any length, an empty one included.
ApInfoValidation validate(const Value& ap_info, double mode = 0) { return ap_info_validate(ap_info, S(mode)); }

TEST(ApInfoValidate, Checks) {
    struct Case {
        const char* what;
        Value ap_info;
        double mode;
        const char* identifier;
    };
    // Some identifiers depend on how the values of all records are gathered. With one record, an
    // empty azimuth leaves no value and raises 06, while an empty azimuth beside a good one leaves
    // one value for two records and raises 12. The same count rule catches a 2x3 xyz_ft beside a
    // 1x3 one, which makes three rows for two records. An empty value that is no struct raises 02,
    // so the struct check comes before the shortcut for empty sets.
    const Case cases[] = {
        {"not a struct", Value::col({1, 2}), 0, "ap_info_validate02:system"},
        {"empty, not a struct", Value::zeros(0, 0), 0, "ap_info_validate02:system"},
        {"no antenna_name", column({without(ap(), "antenna_name")}), 0, "ap_info_validate02:system"},
        {"two records in mode 1", column({ap(), ap()}), 1, "ap_info_validate03:system"},
        {"no record in mode 1", Value::struct_array(Dims(0, 1), ap().field_names()), 1, "ap_info_validate03:system"},
        {"a row of records", runtime::horzcat({ap(), ap()}), 0, "ap_info_validate03:system"},
        {"mac_address", column({ap(), ap("INTERNAL-OMNI-3", 0, "mac_address", S(7))}), 0, "ap_info_validate04:system"},
        {"floor_id", column({ap("INTERNAL-OMNI-3", 0, "floor_id", Value::cell_col({T("f")}))}), 0,
         "ap_info_validate10:system"},
        {"xyz_ft as a column", column({ap("INTERNAL-OMNI-3", 0, "xyz_ft", Value::col({1, 2, 3}))}), 0,
         "ap_info_validate05:system"},
        {"xyz_ft of two", column({ap("INTERNAL-OMNI-3", 0, "xyz_ft", Value::row({1, 2}))}), 0,
         "ap_info_validate05:system"},
        {"azimuth below 0", column({ap("INTERNAL-OMNI-3", 0, "azimuth_rad", S(-0.001))}), 0,
         "ap_info_validate06:system"},
        {"no azimuth at all", column({ap("INTERNAL-OMNI-3", 0, "azimuth_rad", Value())}), 0,
         "ap_info_validate06:system"},
        {"elevation above pi", column({ap("INTERNAL-OMNI-3", 0, "elevation_rad", S(3.2))}), 0,
         "ap_info_validate11:system"},
        {"tx power 30.5", column({ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(30.5))}), 0, "ap_info_validate07:system"},
        {"tx power -10.5", column({ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(-10.5))}), 0,
         "ap_info_validate07:system"},
        {"tx power NaN", column({ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(kNan))}), 0,
         "ap_info_validate07:system"},
        {"band 2", column({ap("INTERNAL-OMNI-3", 2)}), 0, "ap_info_validate08:system"},
        {"band NaN", column({ap("INTERNAL-OMNI-3", kNan)}), 0, "ap_info_validate08:system"},
        {"antenna_name", column({ap("INTERNAL-OMNI-3", 0, "antenna_name", S(3))}), 0, "ap_info_validate09:system"},
        {"one azimuth missing", column({ap(), ap("INTERNAL-OMNI-3", 0, "azimuth_rad", Value())}), 0,
         "ap_info_validate12:system"},
        {"one xyz_ft of two rows", column({ap("INTERNAL-OMNI-3", 0, "xyz_ft", Value::zeros(2, 3)), ap()}), 0,
         "ap_info_validate12:system"},
        {"two bands in one record", column({ap("INTERNAL-OMNI-3", 0, "band", Value::col({0, 1})), ap()}), 0,
         "ap_info_validate12:system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_of([&] { validate(c.ap_info, c.mode); }).identifier, c.identifier);
    }
}

// How the observed value is described depends on its size: a single number is printed, as in
// double[1,1] = [31], while a column of two shows only double[2,1].
TEST(ApInfoValidate, Messages) {
    EXPECT_EQ(failure_of([] {
                  validate(column({ap(), ap()}), 1);
              }).message,
              "Unexpected ap_info size: expected 1 column and if allowable_len_mode == 1, then 1 row; observed "
              "ap_info = struct[2,1] with fields mac_address, floor_id, xyz_ft, azimuth_rad, elevation_rad, "
              "tx_power_dbm, band, antenna_name, with allowable_len_mode = double[1,1] = [1]");
    EXPECT_EQ(
        failure_of([] { validate(column({ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(31))})); }).message,
        "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed double[1,1] = [31]");
    EXPECT_EQ(failure_of([] { validate(column({ap(), ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(kNan))})); })
                  .message,
              "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed double[2,1]");
    EXPECT_EQ(failure_of([] { validate(column({ap("INTERNAL-OMNI-3", 2)})); }).message,
              "Unexpected band; expected numeric Nx1 of 0 or 1 ; observed double[1,1] = [2]");
    EXPECT_EQ(failure_of([] { validate(column({ap("INTERNAL-OMNI-3", 0, "azimuth_rad", S(7))})); }).message,
              "Unexpected azimuth_rad: expected numeric Nx1 between 0 and 2pi inclusive; observed azimuth_rad = "
              "double[1,1] = [7]");
    // Only the first record has an azimuth, so the text reports the one gathered value, [0.5],
    // against an expected length of 2.
    EXPECT_EQ(failure_of([] {
                  validate(column({ap(), ap("INTERNAL-OMNI-3", 0, "azimuth_rad", Value())}));
              }).message,
              "Unexpected azimuth_rad length: expected one row per ap_info record (2); observed double[1,1] = [0.5]");
    EXPECT_EQ(failure_of([] { validate(column({ap("INTERNAL-OMNI-3", 0, "mac_address", S(7))})); }).message,
              "Unexpected mac_address: expected cell array of strings; observed cell[1,1]");
}

TEST(ApInfoValidate, BoundsAndNaNAnglesPass) {
    // The limits are inclusive and written as the doubles nearest to pi and 2 pi. NaN passes for
    // the two angles but fails for tx_power_dbm and band in the case table, so turning a range
    // test into its negated form would change which NaN values pass.
    const std::pair<const char*, double> accepted[] = {
        {"azimuth_rad", 6.283185307179586},
        {"azimuth_rad", 0},
        {"elevation_rad", -3.141592653589793},
        {"elevation_rad", 3.141592653589793},
        {"tx_power_dbm", -10},
        {"tx_power_dbm", 30},
        {"azimuth_rad", kNan},
        {"elevation_rad", kNan},
    };
    for (const auto& [field, v] : accepted) {
        SCOPED_TRACE(field);
        // One kept record shows both that no check fired and that the antenna and band pair
        // survived the filter.
        EXPECT_EQ(validate(column({ap("INTERNAL-OMNI-3", 0, field, S(v))})).valid_idx.numel(), 1u);
    }
}

TEST(ApInfoValidate, KeepsTheKnownRecordsInOrder) {
    // The second record's pair is not a known one, so positions 1 and 3 remain. Output element 1,
    // counted from zero, is therefore input element 2.
    Value three = column({ap("INTERNAL-OMNI-3", 0), ap("INTERNAL-OMNI-5G", 1), ap("CEILING-MOUNT-2G4", 1)});
    three.set_field("ninth", T("kept"), 2);
    const ApInfoValidation v = validate(three);
    EXPECT_TRUE(v.valid_idx.identical(Value::col({1, 3})));
    ASSERT_EQ(v.ap_info_valid.dims(), Dims(2, 1));
    EXPECT_EQ(v.ap_info_valid.field_names(), three.field_names());
    EXPECT_TRUE(v.ap_info_valid.element(0).identical(three.element(0)));
    EXPECT_TRUE(v.ap_info_valid.element(1).identical(three.element(2)));
    EXPECT_EQ(v.ap_info_valid.field("ninth", 1).to_string(), "kept");

    // Nothing known: the other band, a case variant.
    const Value none = column({ap("INTERNAL-OMNI-5G", 1), ap("internal-omni-3", 0)});
    const ApInfoValidation n = validate(none);
    // An empty filter result keeps the column shape 0x1 and the field names, unlike the 0x0
    // valid_idx of an empty input set.
    EXPECT_EQ(n.valid_idx.dims(), Dims(0, 1));
    EXPECT_EQ(n.ap_info_valid.dims(), Dims(0, 1));
    EXPECT_EQ(n.ap_info_valid.field_names(), none.field_names());

    // One record in mode 1.
    EXPECT_TRUE(validate(column({ap()}), 1).valid_idx.identical(Value::col({1})));
}

TEST(ApInfoValidate, EmptySetInModeZeroIsReturnedUnchecked) {
    // Clears what an earlier test may have loaded; otherwise the last assertion could not tell
    // whether this call looked up an antenna.
    bridge::global(bridge::Global::pattern_table) = Value();
    bridge::global(bridge::Global::pattern_table_smoothed_cache) = Value();
    const Value empty = Value::struct_array(Dims(0, 1), ap().field_names());
    const ApInfoValidation v = validate(empty);
    EXPECT_TRUE(v.ap_info_valid.identical(empty));
    EXPECT_EQ(v.valid_idx.dims(), Dims(0, 0));
    EXPECT_TRUE(bridge::global(bridge::Global::pattern_table).empty());  // no antenna lookup
}

TEST(ApInfoValidate, WithChecksOff) {
    // A named object, so the override lasts until the end of the test; an unnamed temporary would
    // be gone after this line.
    const ParameterOverride off("input_checking_enable", S(0));
    // With checks on, a value that is no struct raises 02; here the 0x3 matrix comes back
    // unchanged.
    const Value numeric = Value::zeros(0, 3);
    EXPECT_TRUE(validate(numeric).ap_info_valid.identical(numeric));
    // Two records in mode 1 go through the table filter.
    const ApInfoValidation two = validate(column({ap("INTERNAL-OMNI-5G", 1), ap()}), 1);
    EXPECT_TRUE(two.valid_idx.identical(Value::col({2})));
    // Unchecked values pass; the filter still drops unknown pairs.
    EXPECT_TRUE(validate(column({ap("INTERNAL-OMNI-3", 7), ap("INTERNAL-OMNI-3", 0, "tx_power_dbm", S(99))}))
                    .valid_idx.identical(Value::col({2})));
    // Positions in a short band column would select the wrong records.
    const Value short_band = column({ap("INTERNAL-OMNI-3", 0, "band", Value()), ap("CEILING-MOUNT-2G4", 1)});
    // The only band value belongs to the second record but sits at position 1, so a match there
    // would pick the first record. This length check therefore runs with checks off too.
    EXPECT_EQ(failure_of([&] { validate(short_band); }).identifier, "ap_info_validate12:system");
}

}  // namespace
}  // namespace halqon::radio
