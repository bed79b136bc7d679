/*
 * Pins the text keys that stand for client positions and APs, and the way a batch of keys is
 * merged into an existing key table. Samples become a dataset, the dataset yields one key per
 * record, and the merge returns the grown table with 1-based positions that tie records to table
 * rows. The remaining tests fix the shapes of an empty matrix, the reduction of text cells to a
 * single text, and the error identifiers for records that cannot be turned into keys.
 */
#include "survey/datamatrix_keys.hpp"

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

constexpr double kPi = 3.141592653589793;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Flattens a cell in element order and so loses its shape, which is why tests that care about
// column form check dims() as well.
std::vector<std::string> texts(const Value& cell) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cell.numel(); ++i) out.push_back(cell.cell_at(i).to_string());
    return out;
}

Value cell_of(const std::vector<std::string>& keys) {
    std::vector<Value> cells;
    for (const std::string& k : keys) cells.push_back(Value::text(k));
    return Value::cell_col(std::move(cells));
}

// A client key is the floor followed by x, y, z in tenths of a foot; an AP key adds azimuth and
// elevation in whole degrees, the band and the antenna name. 12.34 ft is 123.4 tenths and gives
// 123, 5.06 ft is 50.6 and gives 51, and -pi/12 gives -15.
TEST(DatamatrixKeys, KeyTexts) {
    struct Case {
        const char* what;
        Sample sample;
        const char* client_key;
        const char* ap_key;
    };
    auto sample = [](const char* floor, std::array<double, 3> client, std::array<double, 3> ap, double az, double el,
                     double band, const char* antenna) {
        Sample s;
        s.client_floor_id = floor;
        s.ap_floor_id = floor;
        s.client_xyz_ft = client;
        s.ap_xyz_ft = ap;
        s.ap_azimuth_rad = az;
        s.ap_elevation_rad = el;
        s.ap_band = band;
        s.ap_antenna_name = antenna;
        return s;
    };
    // Halves round away from zero: 0.25 ft is 2.5 tenths and gives 3, -0.25 gives -3, while -0.04
    // is -0.4 tenths and must print as 0 without a sign. A whole turn stays 360 and does not wrap,
    // so its key differs from that of azimuth 0. A fractional band is written in exponent form.
    const Case cases[] = {
        {"tenths of a foot", sample("F2", {12.34, 5.06, 3}, {10, 20, 9.5}, kPi / 2, -kPi / 12, 1, "A"),
         "F2_123_51_30", "F2_100_200_95_90_-15_1_A"},
        {"half away from zero, no minus zero", sample("F1", {0.25, -0.25, -0.04}, {0.25, -0.25, -0.04}, 0, 0, 0, "B"),
         "F1_3_-3_0", "F1_3_-3_0_0_0_0_B"},
        {"whole turn", sample("F1", {0, 0, 0}, {0, 0, 0}, 2 * kPi, -0.0, 1, "C"), "F1_0_0_0", "F1_0_0_0_360_0_1_C"},
        {"not finite", sample("F1", {std::nan(""), kInf, -kInf}, {0, 0, 0}, 0, 0, 0.5, "D"), "F1_NaN_Inf_-Inf",
         "F1_0_0_0_0_0_5.000000e-01_D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value d = dataset_of({c.sample});
        EXPECT_EQ(texts(dataset_compute_client_hash_all(d)), std::vector<std::string>{c.client_key});
        EXPECT_EQ(texts(dataset_compute_ap_hash_all(d)), std::vector<std::string>{c.ap_key});
        // An AP record of the same AP gives the same key.
        const Value ap = Value::make_struct({{"floor_id", Value::text(c.sample.ap_floor_id)},
                                             {"xyz_ft", d.field("ap_xyz_ft")},
                                             {"azimuth_rad", Value::scalar(c.sample.ap_azimuth_rad)},
                                             {"elevation_rad", Value::scalar(c.sample.ap_elevation_rad)},
                                             {"band", Value::scalar(c.sample.ap_band)},
                                             {"antenna_name", Value::text(c.sample.ap_antenna_name)}});
        // The record route must agree with the dataset route to the character, or looking up an AP
        // by its record would miss the column stored from a dataset.
        EXPECT_EQ(texts(ap_info_compute_ap_hash(ap)), std::vector<std::string>{c.ap_key});
    }
}

TEST(DatamatrixKeys, KeysIgnoreMacPowerAndSubRoundingDifferences) {
    Sample a, b;
    b.ap_mac_address = "other";
    b.ap_tx_power_dbm = 5;
    b.client_tx_power_dbm = 3;
    b.pair_id = 9;
    // These round to 100, 0 and 30 tenths, the same as the default position of the other sample.
    b.client_xyz_ft = {10.04, 0.01, 2.96};
    const Value d = dataset_of({a, b});
    const std::vector<std::string> client = texts(dataset_compute_client_hash_all(d));
    const std::vector<std::string> ap = texts(dataset_compute_ap_hash_all(d));
    EXPECT_EQ(client[0], client[1]);
    EXPECT_EQ(ap[0], ap[1]);
    EXPECT_EQ(dataset_compute_client_hash_all(dataset_init()).dims(), Dims(0, 1));
}

// New keys are sorted among themselves and appended after the known ones, whose rows stay put
// because link matrices are indexed by them.
TEST(DatamatrixKeys, TableUpdates) {
    struct Case {
        const char* what;
        std::vector<std::string> table, batch, grown;
        // tail holds, for each appended key, the batch position of its last record; idx holds, for
        // each batch record, its row in the grown table. Both count from 1.
        std::vector<double> tail, idx;
    };
    // In the known-keys case the table is Z, B and the batch A, B, Z, C. A and C are appended as
    // rows 3 and 4, tail is their batch positions 1 and 4, and the batch maps to rows 3, 2, 1, 4.
    // The zero-unit strings carry explicit lengths because a plain literal would end at the zero.
    const Case cases[] = {
        {"text order, not number order", {}, {"F1_20", "F1_100"}, {"F1_100", "F1_20"}, {2, 1}, {2, 1}},
        {"details from the last record", {}, {"F2_10_0_0", "F1_10_0_0", "F2_10_0_0"}, {"F1_10_0_0", "F2_10_0_0"},
         {2, 3}, {2, 1, 2}},
        {"a prefix first", {}, {"F1_1", "F1_"}, {"F1_", "F1_1"}, {2, 1}, {2, 1}},
        {"differing past eight units", {}, {"F1_123456_9", "F1_123456_10"}, {"F1_123456_10", "F1_123456_9"}, {2, 1},
         {2, 1}},
        {"a zero unit", {}, {std::string("ab\0", 3), "ab", std::string("ab\0c", 4)},
         {"ab", std::string("ab\0", 3), std::string("ab\0c", 4)}, {2, 1, 3}, {2, 1, 3}},
        {"known keys keep their place", {"Z", "B"}, {"A", "B", "Z", "C"}, {"Z", "B", "A", "C"}, {1, 4}, {3, 2, 1, 4}},
        {"all known", {"Z", "B"}, {"B", "B"}, {"Z", "B"}, {}, {2, 2}},
        {"empty batch", {"Z"}, {}, {"Z"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value table = c.table.empty() ? Value::cell(0, 1) : cell_of(c.table);
        const Value batch = c.batch.empty() ? Value::cell(0, 1) : cell_of(c.batch);
        const FindUnique u = dataset_find_unique(batch, table);
        EXPECT_EQ(texts(u.hash_table), c.grown);
        // The text comparison above would also accept a row, so the column shape is checked on its
        // own.
        EXPECT_EQ(u.hash_table.dims(), Dims(c.grown.size(), 1));
        EXPECT_EQ(numbers(u.hash_table_tail_dataset_idx), c.tail);
        EXPECT_EQ(u.hash_table_tail_dataset_idx.dims(), Dims(c.tail.size(), 1));
        EXPECT_EQ(numbers(u.dataset_idx), c.idx);
        EXPECT_EQ(u.dataset_idx.dims(), Dims(c.idx.size(), 1));
    }
}

TEST(DatamatrixKeys, KeysCompareByUnsignedCodeUnit) {
    // A host byte above 127 arrives sign-extended, far above every ASCII unit.
    const std::u16string high = std::u16string(u"F") + char16_t(0xFFE9);
    // The high key comes first in the batch, so the sort has to move it. Read as a signed 16-bit
    // number 0xFFE9 is negative and would wrongly stay ahead of z.
    const Value batch = Value::cell_col({Value::text16(high), Value::text("Fz")});
    const FindUnique u = dataset_find_unique(batch, Value::cell(0, 1));
    EXPECT_EQ(u.hash_table.cell_at(0).to_string(), "Fz");
    EXPECT_EQ(u.hash_table.cell_at(1).to_u16string(), high);
}

TEST(DatamatrixKeys, EmptyDatamatrixAndCellFieldConversion) {
    const Value dm = datamatrix_empty();
    EXPECT_EQ(dm.field_names(), (std::vector<std::string>{"client_hash_table", "client_info", "ap_hash_table",
                                                          "ap_info", "link_info", "next_idx"}));
    EXPECT_EQ(dm.field("client_hash_table").dims(), Dims(0, 1));
    EXPECT_EQ(dm.field("client_info").field("xyz_ft").dims(), Dims(0, 3));
    EXPECT_EQ(dm.field("ap_info").field("band").dims(), Dims(0, 1));
    EXPECT_EQ(dm.field("link_info").field("pathgain_db").dims(), Dims(0, 0));
    // Numbering starts at 1 because 0 in the order matrix means no sample.
    EXPECT_EQ(dm.field("next_idx").scalar_value(), 1);

    // A cell of texts collapses to its first text, here F1 of two; an empty cell, a cell of
    // numbers and a plain matrix must pass through unchanged.
    const Value in = Value::make_struct({{"floor_id", cell_of({"F1", "F2"})},
                                         {"none", Value::cell(0, 1)},
                                         {"numbers", Value::cell_col({Value::scalar(1)})},
                                         {"xyz_ft", Value::row({1, 2, 3})}});
    const Value out = struct_convert_cell_field_to_string(in);
    EXPECT_EQ(out.field("floor_id").to_string(), "F1");
    EXPECT_TRUE(out.field("none").identical(in.field("none")));
    EXPECT_TRUE(out.field("numbers").identical(in.field("numbers")));
    EXPECT_TRUE(out.field("xyz_ft").identical(in.field("xyz_ft")));
}

TEST(DatamatrixKeys, UnreadableRecordsFailWithRuntimeErrors) {
    const Value d = dataset_of({Sample{}});
    struct Case {
        const char* what;
        Value dataset;
        const char* identifier;
    };
    // The field is removed from a copy, since d is still the base of the other cases.
    Value no_floor = d;
    no_floor.remove_field("client_floor_id");
    // A value of the right class but wrong shape reports dims01, a value of the wrong class
    // reports class01, and an absent field reports field01.
    const Case cases[] = {
        {"short position", with_field(d, 0, "client_xyz_ft", Value::row({1, 2})), "runtime_dims01:system"},
        {"text position", with_field(d, 0, "client_xyz_ft", Value::text("abc")), "runtime_class01:system"},
        {"numeric floor", with_field(d, 0, "client_floor_id", Value::scalar(2)), "runtime_class01:system"},
        {"two-row floor", with_field(d, 0, "client_floor_id", Value::zeros(runtime::ClassId::Char, Dims(2, 1))),
         "runtime_dims01:system"},
        {"no floor", no_floor, "runtime_field01:system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of([&] { dataset_compute_client_hash_all(c.dataset); }).first, c.identifier);
    }
}

}  // namespace
}  // namespace halqon::survey
