/*
 * Exercises datamatrix_add, which merges a dataset of samples into a matrix with one row per
 * client key and one column per AP key. The tests build samples with heard, add them in one or
 * more batches, and read back the key tables, the details and the link matrices, where a later
 * sample of a cell replaces an earlier one. Further tests compare the direct add with the one fed
 * by columns from dataset_validate_for_add, and reach the same add through datamatrix_impl. Error
 * cases compare identifiers, and in places the message as well.
 */
#include "survey/datamatrix_add.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/dataset_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// Reads the cells in linear order, so a key table or a details column compares as a plain list.
std::vector<std::string> texts(const Value& cell) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cell.numel(); ++i) out.push_back(cell.cell_at(i).to_string());
    return out;
}

// Client location L1 or L2 heard by AP A or B (band 1); keys sort L1 < L2, A < B.
Sample heard(int location, char ap) {
    Sample s;
    s.client_xyz_ft = {location == 1 ? 10.0 : 20.0, 0, 3};
    s.ap_xyz_ft = {ap == 'A' ? 100.0 : 200.0, 0, 10};
    s.ap_mac_address = std::string("mac-") + ap;
    // The power tells the locations apart, -51 for L1 and -52 for L2, and is the same for both
    // APs.
    s.ap_rssi_dbm = -50 - location;
    s.pair_id = 7;
    s.count = 2;
    return s;
}

TEST(DatamatrixAdd, FirstAddFillsEveryCell) {
    // Kept by name because the expected gain of the empty cell below is worked out from this AP.
    const Sample b = heard(1, 'B');
    const Value dm = datamatrix_add(Value(), dataset_of({heard(1, 'A'), heard(2, 'A'), b}));
    EXPECT_EQ(dm.field_names(), (std::vector<std::string>{"client_hash_table", "client_info", "ap_hash_table",
                                                          "ap_info", "link_info", "next_idx"}));
    EXPECT_EQ(texts(dm.field("client_hash_table")), (std::vector<std::string>{"F1_100_0_30", "F1_200_0_30"}));
    EXPECT_EQ(texts(dm.field("ap_info").field("mac_address")), (std::vector<std::string>{"mac-A", "mac-B"}));
    // Link matrices list column by column: (L1, A), (L2, A), (L1, B), (L2, B). The last pair has
    // no sample, and order 0 marks that.
    EXPECT_EQ(numbers(link(dm, "order")), (std::vector<double>{1, 2, 3, 0}));
    EXPECT_EQ(numbers(link(dm, "count")), (std::vector<double>{2, 2, 2, 0}));
    EXPECT_EQ(numbers(link(dm, "ap_rssi_dbm")), (std::vector<double>{-51, -52, -51, 0}));
    EXPECT_EQ(numbers(link(dm, "pair_id")), (std::vector<double>{7, 7, 7, 0}));
    // Three records took the numbers 1 to 3, so the next one is 4.
    EXPECT_EQ(dm.field("next_idx").scalar_value(), 4);
    // The cell (L2, B) holds no sample: B's assumed power and its own path gain.
    const double gain = gain_toward(b, std::atan2(0.0, 20.0 - 200.0), std::atan2(-7.0, 180.0));
    EXPECT_EQ(cell(dm, "client_tx_power_dbm", 1, 1), 18);
    EXPECT_EQ(cell(dm, "antenna_gain_db", 1, 1), gain);
    // The received power of this cell is 0, which leaves minus the transmit power and the gain.
    EXPECT_EQ(cell(dm, "pathgain_db", 1, 1), -(18 + gain));
    // The distance is taken in feet over the slant, then turned into metres by 0.3048.
    EXPECT_NEAR(cell(dm, "ten_log10_distance_m", 1, 1), 10 * std::log10(std::hypot(180.0, 7.0) * 0.3048), 1e-12);
}

TEST(DatamatrixAdd, LaterRecordOfACellWins) {
    Sample first = heard(1, 'A'), second = heard(1, 'A');
    second.ap_rssi_dbm = -70;
    second.count = 5;
    const Value dm = datamatrix_add(Value(), dataset_of({first, second}));
    // Both records fall in one cell, which keeps the number of the second. Numbers count records,
    // not cells, so next_idx moves on to 3.
    EXPECT_EQ(numbers(link(dm, "order")), std::vector<double>{2});
    EXPECT_EQ(numbers(link(dm, "count")), std::vector<double>{5});
    EXPECT_EQ(numbers(link(dm, "ap_rssi_dbm")), std::vector<double>{-70});
    EXPECT_EQ(dm.field("next_idx").scalar_value(), 3);
    const Value again = datamatrix_add(dm, dataset_of({first, first}));
    // The second batch takes the numbers 3 and 4; the last record wins again, even though its
    // values are those of the sample replaced earlier.
    EXPECT_EQ(numbers(link(again, "order")), std::vector<double>{4});
    EXPECT_EQ(again.field("next_idx").scalar_value(), 5);
}

TEST(DatamatrixAdd, KnownColumnsAndRowsKeepTheirDetails) {
    const Value dm = datamatrix_add(Value(), dataset_of({heard(1, 'A')}));
    Sample later = heard(2, 'A');
    // The MAC address and the power are not part of the AP key, so this sample lands in the
    // existing column although both differ.
    later.ap_mac_address = "other";
    later.ap_tx_power_dbm = 5;
    const Value grown = datamatrix_add(dm, dataset_of({later}));
    // Across batches the first details stay: the column keeps mac-A and power 20, while the new
    // client still gets its own row and number.
    EXPECT_EQ(texts(grown.field("ap_info").field("mac_address")), std::vector<std::string>{"mac-A"});
    EXPECT_EQ(numbers(grown.field("ap_info").field("tx_power_dbm")), std::vector<double>{20});
    EXPECT_EQ(numbers(link(grown, "order")), (std::vector<double>{1, 2}));

    // An empty dataset must change nothing, next_idx included; on an unset matrix it yields the
    // empty datamatrix.
    const Value unchanged = datamatrix_add(grown, dataset_init());
    EXPECT_TRUE(unchanged.identical(grown));
    const Value from_nothing = datamatrix_add(Value(), dataset_init());
    EXPECT_TRUE(from_nothing.identical(datamatrix_empty()));
}

TEST(DatamatrixAdd, RecordsOfOneApKeyShareAColumn) {
    Sample a = heard(1, 'A'), minus_zero = heard(2, 'A'), below_rounding = heard(1, 'A'), other = heard(1, 'B');
    // Negative zero compares equal to zero but can print with a sign, which would split the column
    // if it reached the key text.
    minus_zero.ap_elevation_rad = -0.0;
    // Keys hold tenths of a foot: 100.01 ft gives 1000, the same as 100 ft.
    below_rounding.ap_xyz_ft[0] += 0.01;
    below_rounding.ap_tx_power_dbm = 3;
    const Value dm = datamatrix_add(Value(), dataset_of({a, minus_zero, other, below_rounding}));
    EXPECT_EQ(texts(dm.field("ap_hash_table")),
              (std::vector<std::string>{"F1_1000_0_100_0_0_1_CEILING-MOUNT-2G4", "F1_2000_0_100_0_0_1_CEILING-MOUNT-2G4"}));
    // The column's details come from the key's last record.
    EXPECT_EQ(numbers(dm.field("ap_info").field("tx_power_dbm")), (std::vector<double>{3, 20}));
    // The stored position is the unrounded one; only the key is rounded.
    EXPECT_EQ(dm.field("ap_info").field("xyz_ft").view<double>()(0, 0), 100.01);
    // Record 4 replaces record 1 in (L1, A), giving 4, 2, 3 and an empty (L2, B).
    EXPECT_EQ(numbers(link(dm, "order")), (std::vector<double>{4, 2, 3, 0}));
}

TEST(DatamatrixAdd, NewRowsInKeyOrderWithDetailsOfTheirLastRecord) {
    Sample f2 = heard(1, 'A'), f1 = heard(1, 'A'), f2_again = heard(1, 'A');
    f2.client_floor_id = "F2";
    f2.ap_floor_id = "F2";
    // Copied only after the floors are set, so both samples carry F2 and share a client key.
    f2_again = f2;
    f2_again.client_xyz_ft = {10.04, 0, 3};  // the same key, a position below the rounding
    f1.ap_floor_id = "F1";
    const Value dm = datamatrix_add(Value(), dataset_of({f2, f1, f2_again}));
    EXPECT_EQ(texts(dm.field("client_hash_table")), (std::vector<std::string>{"F1_100_0_30", "F2_100_0_30"}));
    EXPECT_EQ(texts(dm.field("client_info").field("floor_id")), (std::vector<std::string>{"F1", "F2"}));
    // Row 1 is F2, although F2 came first in the dataset: new rows are sorted by key. Its position
    // comes from the last of its two records.
    EXPECT_EQ(dm.field("client_info").field("xyz_ft").view<double>()(1, 0), 10.04);
}

TEST(DatamatrixAdd, InputsAreLeftUnchanged) {
    const Value dataset = dataset_of({heard(1, 'A')});
    const Value dm = datamatrix_add(Value(), dataset);
    const Value before = dm;
    const Value copy_of_dataset = dataset;
    // This batch both adds a row and a column and overwrites the existing cell, so growing and
    // replacing are each tried on dm. The result is dropped on purpose.
    datamatrix_add(dm, dataset_of({heard(2, 'B'), heard(1, 'A')}));
    EXPECT_TRUE(dm.identical(before));
    EXPECT_TRUE(dataset.identical(copy_of_dataset));
}

TEST(DatamatrixAdd, UnreadableInputFailsWithRuntimeErrors) {
    const Value dm = datamatrix_add(Value(), dataset_of({heard(1, 'A')}));
    Value bad_link = dm;
    Value link_info = dm.field("link_info");
    // The key tables describe one client and one AP, so a 2 x 2 link matrix cannot belong to them.
    // The change is made on copies, because the other cases need dm intact.
    link_info.set_field("pathgain_db", Value::zeros(2, 2));
    bad_link.set_field("link_info", link_info);
    Value no_count = dataset_of({heard(2, 'A')});
    no_count.remove_field("count");
    struct Case {
        const char* what;
        Value datamatrix, dataset;
        const char* identifier;
    };
    // Each case spoils one thing and leaves the rest valid, so the identifier can be traced to
    // that fault.
    const Case cases[] = {
        {"link matrix of another size", bad_link, dataset_of({heard(2, 'A')}), "runtime_dims01:system"},
        {"no count", dm, no_count, "runtime_field01:system"},
        {"a short position", dm, with_field(dataset_of({heard(2, 'A')}), 0, "ap_xyz_ft", Value::row({1, 2})),
         "runtime_dims01:system"},
        {"not a dataset", dm, Value::scalar(3), "runtime_class01:system"},
        {"unknown antenna", dm, with_field(dataset_of({heard(2, 'B')}), 0, "ap_antenna_name", Value::text("X")),
         "antenna06:system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of([&] { datamatrix_add(c.datamatrix, c.dataset); }).first, c.identifier);
    }
}

// Validation hands the add the columns of the samples it keeps; the add from
// them equals the add that reads the kept records itself.
TEST(DatamatrixAdd, ColumnsFromValidationGiveTheSameAdd) {
    const Value dm = datamatrix_add(Value(), dataset_of({heard(1, 'A')}));
    Sample other_pair = heard(2, 'B');
    other_pair.ap_band = 0;  // the antenna is known at band 1 only
    Sample other_floor = heard(2, 'A');
    other_floor.client_floor_id = "F2";
    // The add refuses a dataset without count, as the test above shows, so this case depends on
    // validation supplying the field.
    Value no_count = dataset_of({heard(2, 'A'), heard(1, 'B')});
    no_count.remove_field("count");
    struct Case {
        const char* what;
        Value dataset;
        bool checking;
    };
    // The cases mix records for the cell already in dm with new ones, and put dropped records
    // between kept ones or first, so columns out of step with the kept records would show.
    const Case cases[] = {
        {"all kept", dataset_of({heard(2, 'A'), heard(1, 'B'), heard(1, 'A'), heard(2, 'B')}), true},
        {"an unknown pair dropped", dataset_of({heard(2, 'A'), other_pair, heard(1, 'B')}), true},
        {"another floor dropped", dataset_of({other_floor, heard(1, 'B'), heard(2, 'B')}), true},
        {"count added", no_count, true},
        {"checks off", dataset_of({heard(2, 'B'), other_pair, other_floor, heard(1, 'A')}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The named object lives until the end of the loop pass, so both validations and both adds
        // run under one setting.
        const InputChecking checking(c.checking);
        const DatasetValidation plain = dataset_validate(c.dataset);
        const DatasetValidationForAdd fused = dataset_validate_for_add(c.dataset);
        EXPECT_TRUE(fused.validation.dataset_valid.identical(plain.dataset_valid));
        EXPECT_TRUE(fused.validation.valid_idx.identical(plain.valid_idx));
        // Must stop here when there are no columns, since the optional is dereferenced next.
        ASSERT_TRUE(fused.columns.has_value());
        EXPECT_TRUE(datamatrix_add(dm, fused.validation.dataset_valid, *fused.columns)
                        .identical(datamatrix_add(dm, plain.dataset_valid)));
    }
}

TEST(DatamatrixAdd, ValidationFailsAsBeforeAndGivesNoColumnsTheAddRefuses) {
    const Value good = dataset_of({heard(1, 'A'), heard(2, 'A')});
    {
        SCOPED_TRACE("checks on");
        const Value cases[] = {
            with_field(good, 1, "client_xyz_ft", Value::row({1, 2})),
            with_field(good, 0, "ap_tx_power_dbm", Value::scalar(std::nan(""))),
            with_field(good, 1, "ap_azimuth_rad", Value::scalar(-1)),
        };
        for (const Value& d : cases) {
            const auto plain = error_of([&] { dataset_validate(d); });
            EXPECT_FALSE(plain.first.empty());
            // Compares identifier and message together, so both validations have to report the
            // same fault in the same words.
            EXPECT_EQ(error_of([&] { dataset_validate_for_add(d); }), plain);
        }
    }
    // From here on the values are ones that validation lets through with checks off but the add
    // cannot read.
    SCOPED_TRACE("checks off: values only the add reads");
    const InputChecking off(false);
    const Value cases[] = {
        with_field(good, 1, "ap_rssi_dbm", Value::text("x")),
        with_field(good, 0, "pair_id", Value::row({1, 2})),
        with_field(good, 1, "count", Value::text("x")),
    };
    for (const Value& d : cases) {
        const DatasetValidationForAdd fused = dataset_validate_for_add(d);
        // Without columns the caller falls back to the add that reads the records itself, and that
        // add raises the error.
        EXPECT_FALSE(fused.columns.has_value());
        const auto plain = error_of([&] { datamatrix_add(Value(), dataset_validate(d).dataset_valid); });
        EXPECT_FALSE(plain.first.empty());
        EXPECT_EQ(error_of([&] { datamatrix_add(Value(), fused.validation.dataset_valid); }), plain);
    }
}

DatamatrixOutputs call(const char* method, std::vector<Value> inputs, std::size_t nargout = 1) {
    return datamatrix_impl(Value::text(method), inputs, nargout);
}

TEST(DatamatrixImpl, AddThroughTheEntry) {
    const Value d = dataset_of({heard(1, 'A')});
    const Value dm = call("add", {Value(), d}).out1;
    // An unset value passed through the entry acts as the empty datamatrix.
    EXPECT_TRUE(dm.identical(datamatrix_add(datamatrix_empty(), d)));
    // Asking for two outputs fails with the same identifier as leaving out the dataset.
    EXPECT_EQ(error_of([&] { call("add", {dm, d}, 2); }).first, "runtime_args01:system");
    EXPECT_EQ(error_of([&] { call("add", {dm}); }).first, "runtime_args01:system");
}

TEST(DatamatrixImpl, MethodErrors) {
    // Method names are matched with their case, so Add is not add.
    for (const char* unknown : {"Add", "select_b", "antenna_gain"}) {
        SCOPED_TRACE(unknown);
        const auto [id, message] = error_of([&] { call(unknown, {Value()}); });
        EXPECT_EQ(id, "datamartix_impl02:system");
        // The whole text is compared, so a change to the method list or to how variable_disp shows
        // a value also changes this expectation.
        EXPECT_EQ(message,
                  "Unexpected datamatrix_impl method_str: expected one of add, delete, select_a, select_b, select_ap, "
                  "antenna_gain, make_canonical; observed " +
                      bridge::variable_disp(Value::text(unknown)));
    }
}

}  // namespace
}  // namespace halqon::survey
