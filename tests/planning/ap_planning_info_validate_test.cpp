/*
 * Exercises ap_planning_info_validate, which rejects malformed planning records with an exact
 * message and gives accepted records a default tilt. Helpers build a valid record for either band,
 * swap a single field and stack records into a column, so a failing case can differ from good
 * input in one place. The first argument switches the checks on or off: the tests cover the
 * messages with checks on, then the tilt in both settings, then the failure that remains with
 * checks off.
 */
#include "planning/ap_planning_info_validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "request_support.hpp"
#include "runtime/ops.hpp"

namespace halqon::planning {
namespace {

using namespace testing;

// The antenna and the rate keyword must both suit the band, so these two baselines are not
// interchangeable: changing only the band of one would leave its antenna and rate wrong as well.
Value bg_record() { return radio_record(1, "INTERNAL-OMNI-2G4", "6"); }
Value a_record() { return radio_record(0, "INTERNAL-OMNI-5G", "24-27"); }
// Adds the field when the record lacks it, as with "note", and replaces it otherwise.
Value with(Value r, const char* field, Value v) {
    r.set_field(field, std::move(v));
    return r;
}
// Stacks vertically because the checks accept only an Nx1 array; the same records joined by
// horzcat would fail on shape.
Value records(std::vector<Value> rs) { return runtime::vertcat(std::span<const Value>(rs)); }

const std::string kHead = "Unexpected ap_planning_info; expected ";
// Starts with a dot because it is appended to a record index such as ap_planning_info{1,1}. The
// text lists the keywords of both bands whichever band the record has; only the observed part that
// follows names the band.
const std::string kRateList =
    ".mac_data_rate_mbps to contain 10-12, 15-18, 18-24, 24-27 for band = 0, or 0.8, 5, 6, 8-9, 10 for band = 1; "
    "observed ";

TEST(ApPlanningInfoValidate, ChecksAndMessages) {
    // Holds two records side by side and lacks four of the fields. The expected message speaks of
    // the shape alone, since that is judged before the field names.
    Value row = Value::struct_array(runtime::Dims(1, 2), {"band"});
    // A record from radio_record's defaults already carries the five accepted fields, tilt
    // included, so "note" is the sixth and the only reason to fail.
    Value sixth = with(bg_record(), "note", T("x"));
    struct Case {
        const char* what;
        Value info;
        std::string message;
    };
    // Near misses matter most here. Both elements of [0 1] are legal bands, but one record needs a
    // single value; '6 ' fails because keywords match exactly, blanks included; infinite power is
    // numeric in class yet still refused. Indices in the messages count from 1, so {2,1} is the
    // second record of a column.
    const Case cases[] = {
        {"not records", Value::col({1, 2}), kHead + "non-empty Nx1 struct; observed double[2,1]"},
        {"empty", Value::struct_array(runtime::Dims(0, 1), {"band"}),
         kHead + "non-empty Nx1 struct; observed struct[0,1] with fields band"},
        {"1xN", row, kHead + "non-empty Nx1 struct; observed struct[1,2] with fields band"},
        {"sixth field", sixth,
         kHead + "non-empty Nx1 struct with fields 'band', 'tx_power_dbm', 'antenna_name', 'mac_data_rate_mbps' and "
                 "'elevation_rad'; observed struct[1,1] with fields band, tx_power_dbm, antenna_name, "
                 "mac_data_rate_mbps, elevation_rad, note"},
        {"band 2", records({a_record(), with(bg_record(), "band", S(2))}),
         kHead + "ap_planning_info{2,1}.band to contain 0 or 1; observed double[1,1] = [2]"},
        {"band as text", with(bg_record(), "band", T("1")),
         kHead + "ap_planning_info{1,1}.band to contain 0 or 1; observed char[1,1] = '1'"},
        {"band [0 1]", with(bg_record(), "band", Value::row({0, 1})),
         kHead + "ap_planning_info{1,1}.band to contain 0 or 1; observed double[1,2] = [0  1]"},
        {"power text", with(bg_record(), "tx_power_dbm", T("20")),
         kHead + "numeric ap_planning_info{1,1}.tx_power_dbm; observed char[1,2] = '20'"},
        {"power infinite", with(bg_record(), "tx_power_dbm", S(std::numeric_limits<double>::infinity())),
         kHead + "numeric ap_planning_info{1,1}.tx_power_dbm; observed double[1,1] = [Inf]"},
        {"antenna of the other band", with(bg_record(), "antenna_name", T("INTERNAL-OMNI-5G")),
         kHead + "ap_planning_info{1,1}.antenna_name to contain a known antenna string matching its band; observed "
                 "char[1,16] = 'INTERNAL-OMNI-5G' for band double[1,1] = [1]"},
        {"antenna empty", with(a_record(), "antenna_name", Value::empty_of(runtime::ClassId::Char)),
         kHead + "ap_planning_info{1,1}.antenna_name to contain a known antenna string matching its band; observed "
                 "char[0,0] for band double[1,1] = [0]"},
        {"rate of the other band", with(a_record(), "mac_data_rate_mbps", T("10")),
         kHead + "ap_planning_info{1,1}" + kRateList + "char[1,2] = '10' for band double[1,1] = [0]"},
        {"rate with a blank", with(bg_record(), "mac_data_rate_mbps", T("6 ")),
         kHead + "ap_planning_info{1,1}" + kRateList + "char[1,2] = '6 ' for band double[1,1] = [1]"},
        {"tilt text", with(bg_record(), "elevation_rad", T("0")),
         kHead + "numeric ap_planning_info{1,1}.elevation_rad; observed char[1,1] = '0'"},
        // The first failing check of the first failing record is the one raised.
        {"stops at the first", records({a_record(), with(with(bg_record(), "band", S(2)), "mac_data_rate_mbps", T("x"))}),
         kHead + "ap_planning_info{2,1}.band to contain 0 or 1; observed double[1,1] = [2]"},
    };
    // The identifier is the same for every case, so only the full message shows which check fired.
    for (const Case& c : cases) {
        const Failure f = failure_of([&] { ap_planning_info_validate(true, c.info); });
        EXPECT_EQ(f.identifier, "plan_info_get_ap_plan_impl03:system") << c.what;
        EXPECT_EQ(f.message, c.message) << c.what;
    }
}

TEST(ApPlanningInfoValidate, DefaultTilt) {
    // Checks on: records without a tilt pass and gain 0; a tilt of their own stays.
    const Value bare = records({radio_record(1, "INTERNAL-OMNI-2G4", "6", 20, true),
                                radio_record(0, "INTERNAL-OMNI-5G", "10-12", 20, true)});
    // The default tilt does not depend on the checks, so both settings must give 0. Both passes
    // share the same input: had the first call written a tilt into it, the second would prove
    // nothing, which is why the loop ends by testing that the input is untouched.
    for (bool checking : {true, false}) {
        const Value out = ap_planning_info_validate(checking, bare);
        ASSERT_TRUE(out.has_field("elevation_rad"));
        EXPECT_EQ(out.field("elevation_rad", 0).scalar_value(), 0);
        EXPECT_EQ(out.field("elevation_rad", 1).scalar_value(), 0);
        EXPECT_FALSE(bare.has_field("elevation_rad")) << "the caller's records stay as they were";
    }
    const Value tilted = ap_planning_info_validate(true, with(a_record(), "elevation_rad", S(0.25)));
    EXPECT_EQ(tilted.field("elevation_rad").scalar_value(), 0.25);
    // Two records of one band are both accepted.
    EXPECT_EQ(ap_planning_info_validate(true, records({a_record(), a_record()})).numel(), 2u);

    // Checks off: the tilt goes to the elements 1 to the number of rows only.
    const Value row = runtime::horzcat({radio_record(1, "x", "y", 20, true), radio_record(1, "x", "y", 20, true)});
    // The input is 1x2, so its row count is 1 and only the first element receives 0. Fields belong
    // to the whole struct array, so the second element gains the field too, but with an empty
    // value.
    const Value out = ap_planning_info_validate(false, row);
    EXPECT_EQ(out.field("elevation_rad", 0).scalar_value(), 0);
    EXPECT_TRUE(out.field("elevation_rad", 1).empty());
    // An empty record array gains nothing; anything else passes unexamined.
    EXPECT_FALSE(ap_planning_info_validate(false, Value::struct_array(runtime::Dims(0, 1), {"band"}))
                     .has_field("elevation_rad"));
    // Band 7 would be refused with checks on. The record already has a tilt, so it must come back
    // identical.
    EXPECT_TRUE(ap_planning_info_validate(false, with(bg_record(), "band", S(7))).identical(with(bg_record(), "band", S(7))));
    EXPECT_TRUE(ap_planning_info_validate(false, Value()).empty());
}

// Switching the checks off does not admit a non-empty double: it fails with the same identifier
// and text as the "not records" case, whereas the empty Value() in the test above passes through.
TEST(ApPlanningInfoValidate, ValuesThatAreNoRecordsFailWithChecksOff) {
    const Failure f = failure_of([] { ap_planning_info_validate(false, Value::col({1, 2})); });
    EXPECT_EQ(f.identifier, "plan_info_get_ap_plan_impl03:system");
    EXPECT_EQ(f.message, kHead + "non-empty Nx1 struct; observed double[2,1]");
}

}  // namespace
}  // namespace halqon::planning
