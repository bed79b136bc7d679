/*
 * Checks the operations that read a finished datamatrix back: recomputing an AP key, listing the
 * samples as a dataset, and bringing the matrix into canonical form. The tests call them by name
 * through datamatrix_impl, on matrices built by datamatrix_add and then filtered, reordered or
 * renumbered. Much of the checking rests on identities, such as a round trip that returns the
 * dataset it began with, or a canonical form that a second pass leaves alone.
 */
#include "survey/datamatrix_convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ops.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// Client L1..L3 at x = 10, 20, 30 and APs A, B (band 1), C (band 0) at x =
// 100, 200, 300: rows and columns in key order. Samples 1..4: L1-A, L2-A,
// L2-B, L3-C, so the dataset is already in column-major cell order.
Sample heard(double x, char ap, double id) {
    // The values follow from x, ap and id, so a cell that moved without its row or column shows
    // up. For x = 20, AP B and id 3 the power is -40 - 20 - 1 = -61 and the pair is 30.
    Sample s;
    s.dataset_id = id;
    s.client_xyz_ft = {x, 0, 3};
    s.ap_xyz_ft = {100.0 * (ap - 'A' + 1), 0, 10};
    s.ap_mac_address = std::string("mac-") + ap;
    if (ap == 'C') {
        s.ap_band = 0;
        s.ap_antenna_name = kAntenna5G;
    }
    s.ap_rssi_dbm = -40 - x - (ap - 'A');
    s.pair_id = id * 10;
    s.count = id + 1;
    s.client_tx_power_dbm = 10 + id;
    return s;
}
Value fixture_dataset() {
    return dataset_of({heard(10, 'A', 1), heard(20, 'A', 2), heard(20, 'B', 3), heard(30, 'C', 4)});
}

// Takes its own dm and swaps only the order matrix. The numbers run column by column, one for each
// cell, and next_idx keeps its old value.
Value with_order(Value dm, const std::vector<double>& order) {
    Value li = dm.field("link_info");
    li.set_field("order", Value::matrix(li.field("order").rows(), li.field("order").cols(), order));
    dm.set_field("link_info", li);
    return dm;
}

Value call(const char* method, std::vector<Value> inputs) { return datamatrix_impl(Value::text(method), inputs).out1; }

TEST(DatamatrixConvert, ApHashEqualsTheColumnKey) {
    const Value dm = datamatrix_add(Value(), fixture_dataset());
    // Each entry drops, filters or reorders parts of the matrix, so key and details must have
    // moved together for the recomputed key to match.
    const std::vector<Value> derived = {
        dm,
        datamatrix_select_band(dm, 1),
        datamatrix_select_ap_by_idx(dm, Value::row({3, 1})).datamatrix,
        datamatrix_select_by_mask(dm, Value::scalar(1)).datamatrix,
        datamatrix_delete(dm, dataset_of({heard(10, 'A', 1)})),
        datamatrix_make_canonical(datamatrix_keep_by_idx(dm, std::vector<std::size_t>{2, 0, 1},
                                                         std::vector<std::size_t>{1, 2, 0})),
    };
    for (std::size_t d = 0; d < derived.size(); ++d) {
        const Value& table = derived[d].field("ap_hash_table");
        // Stops a matrix without columns from passing with nothing compared.
        ASSERT_GT(table.numel(), 0u);
        for (std::size_t a = 0; a < table.numel(); ++a) {
            SCOPED_TRACE(std::to_string(d) + "/" + std::to_string(a));
            // AP numbers start at 1, the table's cells at 0.
            const Value key = call("compute_ap_hash", {derived[d], Value::scalar(static_cast<double>(a + 1))});
            EXPECT_EQ(key.dims(), Dims(1, 1));
            EXPECT_EQ(key.cell_at(0).to_string(), table.cell_at(a).to_string());
        }
    }
    // Below the first column, beyond the third, and two numbers where one is expected.
    for (const Value& bad : {Value::scalar(0), Value::scalar(4), Value::row({1, 2})}) {
        EXPECT_NE(error_of([&] { call("compute_ap_hash", {dm, bad}); }).first, "(no error)");
    }
    // An unset matrix has no columns, so even 1 is out of range.
    EXPECT_EQ(error_of([&] { call("compute_ap_hash", {Value(), Value::scalar(1)}); }).first, "runtime_index01:system");
}

TEST(DatamatrixConvert, ConvertToDatasetListsSampleCellsByColumn) {
    const Value dataset = fixture_dataset();
    const Value dm = datamatrix_add(Value(), dataset);
    // Running numbers equal the samples' identifiers, so the round trip is exact.
    EXPECT_TRUE(call("convert_to_dataset", {dm}).identical(dataset));

    // One client row: one record per sample, ordered by AP column.
    const Value row = datamatrix_add(Value(), dataset_of({heard(10, 'B', 1), heard(10, 'A', 2)}));
    const Value one = call("convert_to_dataset", {row});
    ASSERT_EQ(one.dims(), Dims(2, 1));
    EXPECT_EQ(one.field("ap_mac_address", 0).to_string(), "mac-A");
    // The identifier is the running number of the sample: B was added first and took 1, so A,
    // listed first by its column, has 2.
    EXPECT_EQ(one.field("dataset_id", 0).scalar_value(), 2);

    const Value masked = call("convert_to_dataset", {datamatrix_select_by_mask(dm, Value::scalar(1)).datamatrix});
    // All four kept cells carry the number 1, yet each still gives its own record: cells are
    // listed, not distinct numbers.
    ASSERT_EQ(masked.numel(), 4u);
    for (std::size_t e = 0; e < 4; ++e) EXPECT_EQ(masked.field("dataset_id", e).scalar_value(), 1);

    // Without samples, rows or columns: 0x1 with the fifteen fields.
    for (const Value& none : {with_order(dm, std::vector<double>(9, 0)), Value(), datamatrix_select_band(dm, 2)}) {
        const Value d = call("convert_to_dataset", {none});
        EXPECT_TRUE(d.identical(dataset_init()));
    }
}

TEST(DatamatrixConvert, MakeCanonical) {
    const Value dm = datamatrix_add(Value(), fixture_dataset());
    // Distinct numbers are ranked and zeros stay: 2, 5, 9 become 1, 2, 3. The two cells sharing 5
    // both become 2, and next_idx is one past the highest rank.
    const Value gaps = with_order(dm, {2, 5, 0, 0, 9, 0, 0, 0, 5});
    const Value c = call("make_canonical", {gaps});
    EXPECT_EQ(numbers(link(c, "order")), (std::vector<double>{1, 2, 0, 0, 3, 0, 0, 0, 2}));
    EXPECT_EQ(c.field("next_idx").scalar_value(), 4);
    EXPECT_EQ(c.field_names(), (std::vector<std::string>{"client_hash_table", "client_info", "ap_hash_table",
                                                         "ap_info", "link_info", "next_idx"}));
    EXPECT_EQ(c.field("link_info").num_fields(), 8u);
    // A second pass changes nothing.
    EXPECT_TRUE(call("make_canonical", {c}).identical(c));

    // With no samples the numbering starts over at 1, whatever next_idx held before.
    EXPECT_EQ(call("make_canonical", {with_order(dm, std::vector<double>(9, 0))}).field("next_idx").scalar_value(), 1);
    EXPECT_EQ(call("make_canonical", {Value()}).field("next_idx").scalar_value(), 1);
    // Cells that all share one number use up only that number, so the next is 2.
    EXPECT_EQ(
        call("make_canonical", {datamatrix_select_by_mask(dm, Value::scalar(1)).datamatrix}).field("next_idx").scalar_value(),
        2);

    // Blind to the order of rows and columns.
    const Value shuffled = datamatrix_keep_by_idx(gaps, std::vector<std::size_t>{2, 0, 1}, std::vector<std::size_t>{1, 2, 0});
    EXPECT_TRUE(call("make_canonical", {shuffled}).identical(c));

    // Text order of keys (x = 10 gives F1_100_0_30, before x = 2's F1_20_0_30),
    // every cell moving with its row.
    const Value late = datamatrix_add(datamatrix_add(Value(), dataset_of({heard(2, 'A', 1)})),
                                      dataset_of({heard(10, 'A', 2), heard(10, 'B', 3)}));
    const Value sorted = call("make_canonical", {late});
    EXPECT_EQ(sorted.field("client_hash_table").cell_at(0).to_string(), "F1_100_0_30");
    // Row x = 10 now comes first, so column A reads -50, -42 and column B reads -51 and the empty
    // cell's 0.
    EXPECT_EQ(numbers(link(sorted, "ap_rssi_dbm")), (std::vector<double>{-50, -42, -51, 0}));
    // The numbers 1 to 3 have no gaps, so they only move with their cells.
    EXPECT_EQ(numbers(link(sorted, "order")), (std::vector<double>{2, 1, 3, 0}));

    // One client row keeps its 1 x Na shape.
    const Value row = datamatrix_add(Value(), dataset_of({heard(10, 'B', 1), heard(10, 'A', 2)}));
    EXPECT_EQ(link(call("make_canonical", {row}), "pathgain_db").dims(), Dims(1, 2));

    // Numbers no running-number table could index fail as the table would.
    EXPECT_EQ(error_of([&] { call("make_canonical", {with_order(dm, {-1, 0, 0, 0, 0, 0, 0, 0, 0})}); }).first,
              "runtime_index01:system");
}

}  // namespace
}  // namespace halqon::survey
