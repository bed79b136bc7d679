/*
 * Checks how a dataset is created, validated and converted, both through the method-name entry
 * dataset_impl and through the direct functions behind it. Validation gets the most attention: it
 * refuses malformed input with an identifier, adds a count where none is given, then drops samples
 * with an unknown antenna and band pair or with differing floors, and reports the 1-based
 * positions it kept. Some tests switch input checking off to separate the refusals from the work
 * that is done regardless. Expected messages are built from the same display function applied to
 * the value at fault.
 */
#include "survey/dataset_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// Compared in order, not as a set. count must stay last, because a test below drops the final name
// to get a dataset without it.
const std::vector<std::string> kFields = {
    "dataset_id",      "ap_mac_address", "ap_floor_id",         "ap_xyz_ft", "ap_azimuth_rad",
    "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm",   "ap_band",   "ap_rssi_dbm",
    "client_floor_id", "client_xyz_ft",  "client_tx_power_dbm", "pair_id",   "count"};

std::string disp(const Value& v) { return bridge::variable_disp(v); }

// One output is the default here; a test that also reads the kept positions must ask for 2.
DatasetOutputs call(const char* method, std::vector<Value> inputs, std::size_t nargout = 1) {
    return dataset_impl(Value::text(method), inputs, nargout);
}

std::vector<double> ids_of(const Value& dataset) {
    std::vector<double> ids;
    for (std::size_t e = 0; e < dataset.numel(); ++e) ids.push_back(dataset.field("dataset_id", e).scalar_value());
    return ids;
}

TEST(DatasetImpl, InitIsTheEmptyColumnWithTheFifteenFields) {
    const Value d = call("init", {}).out1;
    EXPECT_TRUE(d.is_struct());
    EXPECT_EQ(d.dims(), Dims(0, 1));
    EXPECT_EQ(d.field_names(), kFields);
}

TEST(DatasetImpl, ValidateOfEmptyDatasetsGivesInit) {
    // The same empty column without count. Validation must turn it into the full fifteen-field
    // form, so that both inputs of the loop end up identical to init.
    Value fourteen = Value::struct_array(Dims(0, 1), std::vector<std::string>(kFields.begin(), kFields.end() - 1));
    for (const Value& d : {dataset_init(), fourteen}) {
        const DatasetValidation v = dataset_validate(d);
        EXPECT_TRUE(v.dataset_valid.identical(dataset_init()));
        EXPECT_EQ(v.valid_idx.dims(), Dims(0, 1));
    }
}

TEST(DatasetImpl, ValidateAddsCountAndKeepsGivenCountsAndExtraFields) {
    Sample a, b;
    // Clearing the count of both samples builds a dataset that has no count field at all, which is
    // the case validation has to complete.
    a.count.reset();
    b.count.reset();
    Value without_count = with_field(dataset_of({a, b}), 0, "extra", Value::text("x"));
    const DatasetValidation v = dataset_validate(without_count);
    // The new field goes after the ones already there, extra included, and holds 1 for each
    // sample.
    EXPECT_EQ(v.dataset_valid.field_names().back(), "count");
    EXPECT_EQ(v.dataset_valid.field("extra", 0).to_string(), "x");
    EXPECT_EQ(v.dataset_valid.field("count", 1).scalar_value(), 1);

    Sample c;
    // Differs from the default of 1, so a validation that overwrote given counts would be noticed.
    c.count = 3;
    EXPECT_EQ(dataset_validate(dataset_of({c})).dataset_valid.field("count", 0).scalar_value(), 3);
}

TEST(DatasetImpl, ValidateWithChecksOffStillAddsCountDropsUnknownAndFiltersFloors) {
    // With checking off, values out of range pass, but completing the count and dropping samples
    // are part of the result and still happen.
    const InputChecking off(false);
    Sample known, unknown, other_floor;
    known.count.reset();
    known.ap_tx_power_dbm = 99;  // out of range: a check would refuse it
    unknown.count.reset();
    unknown.ap_antenna_name = "NO-SUCH-ANTENNA";
    other_floor.count.reset();
    other_floor.client_floor_id = "F2";
    const DatasetValidation v = dataset_validate(dataset_of({known, unknown, other_floor}));
    // Sample 1 stays although its power is 99; sample 2 goes for its antenna and sample 3 because
    // client floor F2 is not its AP's floor.
    EXPECT_EQ(numbers(v.valid_idx), std::vector<double>{1});
    EXPECT_EQ(v.dataset_valid.numel(), 1u);
    EXPECT_EQ(v.dataset_valid.field("count", 0).scalar_value(), 1);
}

TEST(DatasetImpl, ValidateChecksWithTheirIdentifiers) {
    const Value good = dataset_of({Sample{}, Sample{}});
    Value no_rssi = good;
    no_rssi.remove_field("ap_rssi_dbm");
    Sample nan_power;
    // NaN in the client power is caught by the dataset's own type check, while NaN in the AP
    // power, set next, reaches the AP record check and gets that check's identifier and message.
    nan_power.client_tx_power_dbm = std::numeric_limits<double>::quiet_NaN();
    Sample nan_ap_power;
    nan_ap_power.ap_tx_power_dbm = std::numeric_limits<double>::quiet_NaN();
    Sample azimuth, band, antenna_number;
    azimuth.ap_azimuth_rad = 7;
    band.ap_band = 2;
    const std::string fields = "Unexpected dataset: expected empty or Nx1 struct array with defined fields; observed ";
    const std::string types = "Unexpected dataset: expected empty or Nx1 struct array with defined types; observed ";
    struct Case {
        const char* what;
        Value dataset;
        const char* identifier;
        std::string message;  // empty: not compared
    };
    const Value row = good.reshaped(Dims(1, 2));
    // Both elements are shortened, so their widths agree with each other and it is the required
    // width of three that fails, not a mismatch between samples.
    const Value short_xyz = with_field(with_field(good, 0, "client_xyz_ft", Value::row({1, 2})), 1, "client_xyz_ft",
                                       Value::row({1, 2}));
    // Only the second element is wrong, so a check that looked at the first sample alone would
    // miss it.
    const Value text_count = with_field(good, 1, "count", Value::text("1"));
    const Value text_floor = with_field(good, 0, "client_floor_id", Value::scalar(1));
    const Value number_antenna = with_field(good, 0, "ap_antenna_name", Value::scalar(1));
    const Case cases[] = {
        {"1x2 struct", row, "dataset_validate02:system", fields + disp(row)},
        {"not a struct", Value::scalar(1), "dataset_validate02:system", fields + disp(Value::scalar(1))},
        {"no ap_rssi_dbm", no_rssi, "dataset_validate02:system", fields + disp(no_rssi)},
        {"1x2 client_xyz_ft", short_xyz, "dataset_validate02:system", types + disp(short_xyz)},
        {"text count", text_count, "dataset_validate02:system", types + disp(text_count)},
        {"number client_floor_id", text_floor, "dataset_validate02:system", types + disp(text_floor)},
        {"NaN client power", dataset_of({nan_power}), "dataset_validate02:system", types + disp(dataset_of({nan_power}))},
        {"NaN AP power", dataset_of({nan_ap_power}), "ap_info_validate07:system",
         "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed double[1,1] = [NaN]"},
        {"azimuth 7", dataset_of({azimuth}), "ap_info_validate06:system", ""},
        {"band 2", dataset_of({band}), "ap_info_validate08:system", ""},
        {"antenna a number", number_antenna, "ap_info_validate09:system", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [id, message] = error_of([&] { dataset_validate(c.dataset); });
        EXPECT_EQ(id, c.identifier);
        // An empty string in the table turns the comparison off; the identifier is still compared
        // for such a case.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(DatasetImpl, ValidateDropsPairsTheAntennaTableLacks) {
    struct Case {
        const char* what;
        const char* antenna;
        double band;
        bool kept;
    };
    // The lookup takes name and band together and compares names exactly: the same antenna is kept
    // at band 1, dropped at band 0, and dropped again when its letters are in lower case.
    const Case cases[] = {
        {"known pair", kAntenna2G4, 1, true},
        {"name known only at the other band", kAntenna2G4, 0, false},
        {"name differing in letter case", "ceiling-mount-2g4", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample s;
        s.ap_antenna_name = c.antenna;
        s.ap_band = c.band;
        EXPECT_EQ(dataset_validate(dataset_of({s})).dataset_valid.numel(), c.kept ? 1u : 0u);
    }
}

TEST(DatasetImpl, FloorFilterFollowsKeepDifferentFloor) {
    Sample s;
    // Floors are compared as text, so "2" and "02" count as different floors although they read as
    // the same number. Without the flag this sample is dropped.
    s.ap_floor_id = "2";
    s.client_floor_id = "02";
    const Value d = dataset_of({s});
    struct Case {
        const char* what;
        std::optional<Value> flag;
        bool kept;
    };
    // A zero flag filters even when it has several elements, and so does leaving it out. An empty
    // flag behaves like 1 and keeps the sample, so absent and empty must not be treated alike.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"0", Value::scalar(0), false},
        {"zeros", Value::row({0, 0}), false},
        {"1", Value::scalar(1), true},
        {"empty", Value(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The absent case is a call with one input. Passing an empty Value in its place would test
        // the opposite branch.
        const std::vector<Value> in = c.flag ? std::vector<Value>{d, *c.flag} : std::vector<Value>{d};
        const DatasetOutputs out = call("validate", in, 2);
        EXPECT_EQ(out.out1.numel(), c.kept ? 1u : 0u);
        EXPECT_EQ(numbers(out.out2), c.kept ? std::vector<double>{1} : std::vector<double>{});
    }
}

TEST(DatasetImpl, ValidateKeepsSamplesInOrderAndAllDroppedKeepsTheFieldList) {
    Sample s1, s2, s3, s4;
    s1.dataset_id = 1;
    s2.dataset_id = 2;
    // Only the second sample gets a foreign client floor, so the kept positions are {1, 3, 4} and
    // the gap shows that they refer to the input, not to the result.
    s2.client_floor_id = "F9";
    s3.dataset_id = 3;
    s4.dataset_id = 4;
    const DatasetValidation v = dataset_validate(dataset_of({s1, s2, s3, s4}));
    EXPECT_EQ(v.valid_idx.dims(), Dims(3, 1));
    EXPECT_EQ(numbers(v.valid_idx), (std::vector<double>{1, 3, 4}));
    EXPECT_EQ(ids_of(v.dataset_valid), (std::vector<double>{1, 3, 4}));

    Sample gone = s2;
    gone.count.reset();
    // Input that has samples but loses them all keeps its own fields, extra included, and still
    // gains count. That differs from input that was empty from the start, which becomes init.
    const Value all_dropped = with_field(dataset_of({gone}), 0, "extra", Value::scalar(5));
    const DatasetValidation none = dataset_validate(all_dropped);
    EXPECT_EQ(none.dataset_valid.dims(), Dims(0, 1));
    std::vector<std::string> expected = all_dropped.field_names();
    expected.push_back("count");
    EXPECT_EQ(none.dataset_valid.field_names(), expected);
    EXPECT_EQ(none.valid_idx.dims(), Dims(0, 1));
}

TEST(DatasetImpl, GetApInfoGivesElementFormRecords) {
    Sample s;
    s.ap_mac_address = "aa";
    s.ap_xyz_ft = {1, 2, 3};
    s.ap_tx_power_dbm = 17;
    const Value ap = call("get_ap_info", {dataset_of({s, Sample{}})}).out1;
    EXPECT_EQ(ap.dims(), Dims(2, 1));
    // The names are the AP fields of the dataset without their ap_ prefix, in dataset order;
    // ap_rssi_dbm is not among them.
    EXPECT_EQ(ap.field_names(), (std::vector<std::string>{"mac_address", "floor_id", "xyz_ft", "azimuth_rad",
                                                          "elevation_rad", "antenna_name", "tx_power_dbm", "band"}));
    EXPECT_EQ(ap.field("mac_address", 0).to_string(), "aa");
    EXPECT_EQ(numbers(ap.field("xyz_ft", 0)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(ap.field("tx_power_dbm", 0).scalar_value(), 17);

    // The second sample has a position two wide beside one that is three wide, so the AP fields no
    // longer form one row per sample. The message shows the whole dataset, not the field at fault.
    const Value mixed = with_field(dataset_of({s, s}), 1, "ap_xyz_ft", Value::row({1, 2}));
    const auto [id, message] = error_of([&] { dataset_get_ap_info(mixed); });
    EXPECT_EQ(id, "dataset_impl03:system");
    EXPECT_EQ(message, "Unexpected dataset: expected AP fields of one row per sample; observed " + disp(mixed));
}

TEST(DatasetImpl, CountUpgradeAndDowngrade) {
    Sample s;
    // Starts from 3 to prove that the upgrade replaces an existing count with 1, where validation
    // would have kept it.
    s.count = 3;
    const Value up = call("upgrade_cd", {dataset_of({s, s})}).out1;
    EXPECT_EQ(up.field("count", 0).scalar_value(), 1);
    EXPECT_EQ(up.field("count", 1).scalar_value(), 1);
    EXPECT_TRUE(dataset_upgrade_cd(dataset_init()).identical(dataset_init()));

    const Value down = call("downgrade_cd", {up}).out1;
    EXPECT_FALSE(down.has_field("count"));
    // Downgrading needs a count to remove, so a second downgrade fails instead of passing the
    // dataset through.
    EXPECT_EQ(error_of([&] { dataset_downgrade_cd(down); }).first, "runtime_field01:system");
}

TEST(DatasetImpl, MethodErrors) {
    // Method names are matched with letter case: "Validate" is unknown although "validate" exists.
    const auto [id, message] = error_of([] { call("Validate", {dataset_init()}); });
    EXPECT_EQ(id, "dataset_impl02:system");
    EXPECT_EQ(message, "Unexpected dataset_impl method_str: expected known string; observed char[1,8] = 'Validate'");

    // Argument counts are checked in both directions: init has no second output to give, and
    // validate cannot run without a dataset.
    EXPECT_EQ(error_of([] { call("init", {}, 2); }).first, "runtime_args01:system");
    EXPECT_EQ(error_of([] { call("validate", {}); }).first, "runtime_args01:system");
}

TEST(DatasetImpl, UncheckedBadShapesFailWithRuntimeErrors) {
    // Without checks the same kinds of bad input still end in an error, now raised by the
    // operation that meets it: a 1x2 array on its size, a number on its class, a dataset without
    // client_floor_id on the field access.
    const InputChecking off(false);
    const Value row = dataset_of({Sample{}, Sample{}}).reshaped(Dims(1, 2));
    EXPECT_EQ(error_of([&] { dataset_validate(row); }).first, "runtime_dims01:system");
    EXPECT_EQ(error_of([] { dataset_validate(Value::scalar(3)); }).first, "runtime_class01:system");
    Value no_floor = dataset_of({Sample{}});
    no_floor.remove_field("client_floor_id");
    EXPECT_EQ(error_of([&] { dataset_validate(no_floor); }).first, "runtime_field01:system");
}

}  // namespace
}  // namespace halqon::survey
