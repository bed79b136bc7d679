/*
 * Checks the dataset methods that join, trim and group samples. The tests build small column
 * datasets from Sample records, send them through dataset_impl by method name and read much of the
 * outcome back as a list of dataset_id values, so the ids act as labels showing which samples
 * survived and in what order. The two delete tests share one pattern: a table of new datasets is
 * run against one fixed dataset d.
 */
#include "survey/dataset_edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "survey/dataset_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// Three outputs are the default because the unique methods return records, first positions and
// group numbers; the add and delete tests pass 1.
DatasetOutputs call(const char* method, std::vector<Value> inputs, std::size_t nargout = 3) {
    return dataset_impl(Value::text(method), inputs, nargout);
}

std::vector<double> ids_of(const Value& dataset) {
    std::vector<double> ids;
    for (std::size_t e = 0; e < dataset.numel(); ++e) ids.push_back(dataset.field("dataset_id", e).scalar_value());
    return ids;
}

// Gives AP and client the same floor text, so a floor argument moves both. With the defaults,
// with_id(1) and with_id(2) stand at the same client location; a test that needs a distinct one
// must pass it.
Sample with_id(double id, std::array<double, 3> client = {10, 20, 5}, const char* floor = "1") {
    Sample s;
    s.dataset_id = id;
    s.client_xyz_ft = client;
    s.client_floor_id = floor;
    s.ap_floor_id = floor;
    return s;
}

TEST(DatasetEdit, Add) {
    const Value three = dataset_of({with_id(1), with_id(2), with_id(3)});
    EXPECT_TRUE(call("add", {three, dataset_init()}, 1).out1.identical(three));
    EXPECT_TRUE(call("add", {dataset_init(), three}, 1).out1.identical(three));
    // Duplicates are not removed by add: three samples joined with themselves give six, old ones
    // first.
    const Value twice = call("add", {three, three}, 1).out1;
    EXPECT_EQ(twice.dims(), Dims(6, 1));
    EXPECT_EQ(ids_of(twice), (std::vector<double>{1, 2, 3, 1, 2, 3}));

    // Fields by name: extras of the old dataset stay (empty where appended),
    // extras of the new one are dropped.
    Value old_extra = dataset_of({with_id(1)});
    old_extra.set_field("note", Value::text("kept"), 0);
    Value new_extra = dataset_of({with_id(2)});
    new_extra.set_field("other", Value::scalar(1), 0);
    const Value merged = call("add", {old_extra, new_extra}, 1).out1;
    EXPECT_TRUE(merged.has_field("note"));
    EXPECT_FALSE(merged.has_field("other"));
    EXPECT_EQ(merged.field("note", 0).to_string(), "kept");
    EXPECT_TRUE(merged.field("note", 1).empty());
    EXPECT_EQ(ids_of(merged), (std::vector<double>{1, 2}));

    // A count lacking in the new dataset is not filled with an empty value as note is above; the
    // add fails on the field lookup.
    Value no_count = dataset_of({with_id(2)});
    no_count.remove_field("count");
    EXPECT_EQ(error_of([&] { call("add", {old_extra, no_count}, 1); }).first, "runtime_field01:system");
}

TEST(DatasetEdit, DeleteByIdentifier) {
    // Identifier 1 occurs at positions 1 and 3, so deleting by it must take both and leave {2, 3}.
    const Value d = dataset_of({with_id(1), with_id(2), with_id(1), with_id(3)});
    struct Case {
        const char* name;
        Value dataset_new;
        std::vector<double> kept;
    };
    const std::vector<Case> cases = {
        {"one identifier", dataset_of({with_id(1), with_id(1)}), {2, 3}},
        {"absent identifier", dataset_of({with_id(9)}), {1, 2, 1, 3}},
        {"empty dataset_new", dataset_init(), {1, 2, 1, 3}},
        {"several", dataset_of({with_id(3), with_id(2)}), {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value out = call("delete", {d, c.dataset_new}, 1).out1;
        EXPECT_EQ(ids_of(out), c.kept);
        EXPECT_EQ(out.cols(), 1u);
    }
    // -0 equals 0, NaN nothing.
    const Value signed_zero = dataset_of({with_id(0), with_id(std::nan(""))});
    EXPECT_EQ(call("delete", {signed_zero, dataset_of({with_id(-0.0)})}, 1).out1.numel(), 1u);
    EXPECT_EQ(call("delete", {signed_zero, dataset_of({with_id(std::nan(""))})}, 1).out1.numel(), 2u);
}

TEST(DatasetEdit, DeleteByClientLocation) {
    Sample other_ap = with_id(2);
    other_ap.ap_xyz_ft = {50, 50, 10};
    // Samples 1 and 2 share a location but not an AP, 3 differs from 1 in the third coordinate and
    // 4 in floor text. Deleting at {10, 20, 5} on floor 1 therefore takes both 1 and 2 and leaves
    // {3, 4}.
    const Value d = dataset_of({with_id(1), other_ap, with_id(3, {10, 20, 6}), with_id(4, {10, 20, 5}, "2")});
    struct Case {
        const char* name;
        Value dataset_new;
        std::vector<double> kept;
    };
    const std::vector<Case> cases = {
        {"exact location, every AP", dataset_of({with_id(9)}), {3, 4}},
        {"a hair away", dataset_of({with_id(9, {10, 20, 5.0001})}), {1, 2, 3, 4}},
        {"floor text differs", dataset_of({with_id(9, {10, 20, 5}, "01")}), {1, 2, 3, 4}},
        {"several locations", dataset_of({with_id(9, {10, 20, 6}), with_id(9, {10, 20, 5}, "2")}), {1, 2}},
        {"empty dataset_new", dataset_init(), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids_of(call("delete_by_floor_id_xyz_ft", {d, c.dataset_new}, 1).out1), c.kept);
    }
    // Coordinates follow the rule of the identifiers: -0 matches the 0 of sample 1, while the NaN
    // of sample 2 matches nothing, not even another NaN.
    const Value zero = dataset_of({with_id(1, {0, 0, 0}), with_id(2, {std::nan(""), 0, 0})});
    EXPECT_EQ(ids_of(call("delete_by_floor_id_xyz_ft", {zero, dataset_of({with_id(9, {-0.0, 0, 0})})}, 1).out1),
              std::vector<double>{2});
    EXPECT_EQ(ids_of(call("delete_by_floor_id_xyz_ft", {zero, dataset_of({with_id(9, {std::nan(""), 0, 0})})}, 1).out1),
              (std::vector<double>{1, 2}));
    EXPECT_TRUE(call("delete_by_floor_id_xyz_ft", {dataset_init(), d}, 1).out1.identical(dataset_init()));
}

TEST(DatasetEdit, UniqueApsAndLocations) {
    Sample x = with_id(1), y = with_id(2), z = with_id(4);
    y.ap_xyz_ft = {0, 0, 10.01};
    z.ap_band = 0;
    z.ap_antenna_name = kAntenna5G;
    // Repeats the AP of x under another MAC address and power. Those two fields take no part in
    // the grouping, so this sample must fall into the group of x.
    Sample x_again = x;
    x_again.dataset_id = 3;
    x_again.ap_mac_address = "other";
    x_again.ap_tx_power_dbm = 5;
    const DatasetOutputs aps = call("get_ap_info_unique", {dataset_of({x, y, x_again, z})});
    // Positions count from 1: out2 holds the first sample of each group, out3 the group of each
    // sample. Sample 3 repeats sample 1, so out2 skips 3 and out3 has a second 1.
    EXPECT_EQ(numbers(aps.out2), (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(numbers(aps.out3), (std::vector<double>{1, 2, 1, 3}));
    ASSERT_EQ(aps.out1.dims(), Dims(3, 1));
    EXPECT_EQ(aps.out1.field("mac_address", 0).to_string(), x.ap_mac_address);
    // The record is taken from the first sample of its group: power 20 from x, not the 5 set on
    // x_again.
    EXPECT_EQ(aps.out1.field("tx_power_dbm", 0).scalar_value(), 20);
    EXPECT_EQ(aps.out1.field_names(), (std::vector<std::string>{"mac_address", "floor_id", "xyz_ft", "azimuth_rad",
                                                                 "elevation_rad", "antenna_name", "tx_power_dbm",
                                                                 "band"}));

    const Value p = dataset_of({with_id(1), with_id(2), with_id(3, {1, 2, 3})});
    const DatasetOutputs locs = call("get_client_loc_unique", {p});
    EXPECT_EQ(numbers(locs.out2), (std::vector<double>{1, 3}));
    EXPECT_EQ(numbers(locs.out3), (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(locs.out1.field_names(), (std::vector<std::string>{"client_floor_id", "client_xyz_ft"}));
    EXPECT_EQ(numbers(locs.out1.field("client_xyz_ft", 1)), (std::vector<double>{1, 2, 3}));

    for (const char* method : {"get_ap_info_unique", "get_client_loc_unique"}) {
        SCOPED_TRACE(method);
        const DatasetOutputs none = call(method, {dataset_init()});
        EXPECT_EQ(none.out1.numel(), 0u);
        EXPECT_GT(none.out1.num_fields(), 0u);
        EXPECT_EQ(none.out2.dims(), Dims(0, 1));
        EXPECT_EQ(none.out3.dims(), Dims(0, 1));
    }
    // Fields that cannot be grouped pass the grouping's failure on.
    Value uneven = dataset_of({with_id(1), with_id(2)});
    // One client_xyz_ft is now two wide and the other three, so the rows cannot be stacked into
    // one table for grouping.
    uneven.set_field("client_xyz_ft", Value::row({1, 2}), 1);
    EXPECT_EQ(error_of([&] { call("get_client_loc_unique", {uneven}); }).first, "unique_rows02:system");
}

}  // namespace
}  // namespace halqon::survey
