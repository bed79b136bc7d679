/*
 * Checks the operations that cut a survey matrix down by band, index list, AP, mask or deletion,
 * calling them by method name through datamatrix_impl. A small fixture is built by datamatrix_add,
 * and expect_cut then compares a result with the same rows and columns picked from the source, so
 * key tables, info fields and link matrices must stay aligned. Index lists passed in and returned
 * count from 1, while the expected rows and columns in the tests count from 0. Other tests cover
 * empty results, unsorted rows, bad input and a matrix that does not exist yet.
 */
#include "survey/datamatrix_select.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/ops.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/dataset_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// These matrices share the same row and column indexing, so a cut that missed one would pair
// values with the wrong client or AP.
constexpr std::array<const char*, 8> kLink = {"order", "count", "client_tx_power_dbm", "ap_rssi_dbm", "pair_id",
                                              "ten_log10_distance_m", "antenna_gain_db", "pathgain_db"};

// Client L1..L3 at x = 10, 20, 30; APs A, B (band 1) at x = 100, 200 and C
// (band 0) at x = 300. Keys sort in that order, so rows are L1 L2 L3 and
// columns A B C. Samples, numbered 1..4: L1-A, L2-A, L2-B, L3-C.
Sample heard(int location, char ap, double id) {
    Sample s;
    s.dataset_id = id;
    // Positions of 10, 20 and 30 ft become 100, 200 and 300 in the key, so text order follows the
    // location number.
    s.client_xyz_ft = {10.0 * location, 0, 3};
    s.ap_xyz_ft = {100.0 * (ap - 'A' + 1), 0, 10};
    s.ap_mac_address = std::string("mac-") + ap;
    if (ap == 'C') {
        s.ap_band = 0;
        s.ap_antenna_name = kAntenna5G;
    }
    // Each fixture pair gets its own level: -50 for L1-A, -60 for L2-A, -61 for L2-B and -72 for
    // L3-C. A swapped row or column therefore shows up in the comparison.
    s.ap_rssi_dbm = -40 - 10 * location - (ap - 'A');
    s.pair_id = id * 10;
    s.count = id + 1;
    return s;
}
std::vector<Sample> fixture_samples() { return {heard(1, 'A', 1), heard(2, 'A', 2), heard(2, 'B', 3), heard(3, 'C', 4)}; }
Value fixture() { return datamatrix_add(Value(), dataset_of(fixture_samples())); }

DatamatrixOutputs call(const char* method, std::vector<Value> inputs, std::size_t nargout = 3) {
    return datamatrix_impl(Value::text(method), inputs, nargout);
}

// Goes through the dataset conversion, so the record has the form a caller would pass on, and
// takes the single element for the one sample.
Value ap_record(const Sample& s) { return dataset_get_ap_info(dataset_of({s})).element(0); }

// Every client-indexed and AP-indexed field and every link matrix of `cut` is
// `dm` at the rows and columns (0-based); order only where it is not rewritten.
void expect_cut(const Value& cut, const Value& dm, const std::vector<std::size_t>& rows,
                const std::vector<std::size_t>& cols, bool order_kept = true) {
    // Client fields follow the rows and AP fields follow the columns; the link matrices below are
    // cut by both.
    EXPECT_TRUE(cut.field("client_hash_table").identical(runtime::select_rows(dm.field("client_hash_table"), rows)));
    EXPECT_TRUE(cut.field("client_info").field("xyz_ft").identical(
        runtime::select_rows(dm.field("client_info").field("xyz_ft"), rows)));
    EXPECT_TRUE(cut.field("ap_hash_table").identical(runtime::select_rows(dm.field("ap_hash_table"), cols)));
    for (const char* f : {"mac_address", "xyz_ft", "tx_power_dbm", "band"})
        EXPECT_TRUE(cut.field("ap_info").field(f).identical(runtime::select_rows(dm.field("ap_info").field(f), cols))) << f;
    for (const char* m : kLink) {
        // The mask method replaces order by ones and zeros, so its test checks that matrix
        // separately.
        if (!order_kept && std::string(m) == "order") continue;
        EXPECT_EQ(numbers(link(cut, m)), numbers(runtime::select_rows_cols(link(dm, m), rows, cols))) << m;
        // numbers() flattens the matrix, so the sizes are checked too; a transposed or empty
        // result could otherwise pass.
        EXPECT_EQ(link(cut, m).rows(), rows.size()) << m;
        EXPECT_EQ(link(cut, m).cols(), cols.size()) << m;
    }
    // A cut does not restart the numbering, even when it drops the samples with the highest
    // numbers.
    EXPECT_EQ(cut.field("next_idx").scalar_value(), dm.field("next_idx").scalar_value());
}

TEST(DatamatrixSelect, CutsKeepTheirRowsAndColumnsInStep) {
    const Value dm = fixture();
    // Values are listed column by column: A holds samples 1 and 2, B holds 3 in row L2, C holds 4
    // in row L3, and 0 marks a pair without a sample. The expected cuts below rest on this layout.
    ASSERT_EQ(numbers(link(dm, "order")), (std::vector<double>{1, 2, 0, 0, 3, 0, 0, 0, 4}));
    // Differs from the surveyed B in MAC address and transmit power, neither of which is part of
    // the AP key, so it must still find column B.
    Sample other_b = heard(2, 'B', 9);
    other_b.ap_mac_address = "elsewhere";
    other_b.ap_tx_power_dbm = 5;
    struct Case {
        const char* name;
        const char* method;
        std::vector<Value> in;
        std::vector<std::size_t> rows, cols;
    };
    // A row stays when it has a sample in a kept column: asking for rows 2 and 3 with column 1
    // leaves L2, since L3 was heard by C alone. Index lists keep the caller's order, while APs
    // taken from a dataset come out in matrix order. Deleting with an L2-C record removes L2
    // although that pair was never sampled, and column B goes too because L2 was its only row.
    const std::vector<Case> cases = {
        {"band a", "select_a", {}, {2}, {2}},
        {"band bg", "select_bg", {}, {0, 1}, {0, 1}},
        {"given lists, their order", "select_by_idx", {Value::row({3, 1}), Value::col({1, 3})}, {2, 0}, {0, 2}},
        {"row heard only elsewhere", "select_by_idx", {Value::row({2, 3}), Value::scalar(1)}, {1}, {0}},
        {"one AP column", "select_ap_by_idx", {Value::scalar(2)}, {1}, {1}},
        {"AP columns, list order", "select_ap_by_idx", {Value::row({2, 1})}, {0, 1}, {1, 0}},
        {"AP of another MAC and power", "select_ap_by_ap_info", {ap_record(other_b)}, {1}, {1}},
        {"APs of a dataset", "select_ap_by_dataset", {dataset_of({heard(1, 'C', 1), heard(3, 'A', 1)})}, {0, 1, 2}, {0, 2}},
        {"delete matches client keys only", "delete", {dataset_of({heard(2, 'C', 7)})}, {0, 2}, {0, 2}},
        {"delete with an empty dataset", "delete", {dataset_init()}, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> in = {dm};
        in.insert(in.end(), c.in.begin(), c.in.end());
        // The select_ap methods also return the AP details as a second output; the others are
        // asked for the matrix alone.
        const std::size_t results = std::string(c.method).starts_with("select_ap") ? 2 : 1;
        const DatamatrixOutputs out = call(c.method, in, results);
        expect_cut(out.out1, dm, c.rows, c.cols);
    }
}

TEST(DatamatrixSelect, OneApViews) {
    const Value dm = fixture();
    // An AP the survey did not hear: no row, no column, the empty shapes.
    Sample unheard = heard(1, 'B', 1);
    // Moving the AP 50 ft along y changes its key, so it matches no column.
    unheard.ap_xyz_ft[1] = 50;
    const DatamatrixOutputs none = call("select_ap_by_ap_info", {dm, ap_record(unheard)}, 2);
    EXPECT_EQ(none.out1.field("client_hash_table").dims(), Dims(0, 1));
    EXPECT_EQ(none.out1.field("ap_hash_table").dims(), Dims(0, 1));
    EXPECT_EQ(none.out1.field("client_info").field("xyz_ft").dims(), Dims(0, 3));
    EXPECT_EQ(none.out1.field("ap_info").field("xyz_ft").dims(), Dims(0, 3));
    for (const char* m : kLink) EXPECT_EQ(link(none.out1, m).dims(), Dims(0, 0)) << m;
    // Four samples were numbered, so the next number is 5 even though nothing was selected.
    EXPECT_EQ(none.out1.field("next_idx").scalar_value(), 5);
    EXPECT_EQ(none.out2.field("band").dims(), Dims(0, 1));
    EXPECT_TRUE(none.out2.field("mac_address").is_cell());

    // The surveyed record, not the asked one, in single-AP form.
    Sample other_b = heard(2, 'B', 9);
    other_b.ap_mac_address = "elsewhere";
    other_b.ap_tx_power_dbm = 5;
    const DatamatrixOutputs b = call("select_ap_by_ap_info", {dm, ap_record(other_b)}, 2);
    EXPECT_EQ(b.out2.field("mac_address").to_string(), "mac-B");
    EXPECT_EQ(b.out2.field("tx_power_dbm").scalar_value(), 20);
    EXPECT_EQ(b.out2.field("antenna_name").to_string(), kAntenna2G4);

    // Several columns: the first column's texts, every column's numbers.
    const DatamatrixOutputs two = call("select_ap_by_idx", {dm, Value::row({3, 1})}, 2);
    // The list asks for column 3 first, so the text comes from C and the bands follow as 0 for C
    // and 1 for A.
    EXPECT_EQ(two.out2.field("mac_address").to_string(), "mac-C");
    EXPECT_EQ(numbers(two.out2.field("band")), (std::vector<double>{0, 1}));

    // A column without a sample stays and brings no row.
    Value silent = dm;
    // The changed order matrix is put back level by level, first into link_info and then into the
    // matrix.
    Value li = silent.field("link_info");
    Value order = li.field("order");
    // Clears the L3-C cell, the one sample in column C.
    order.mutable_view<double>()(2, 2) = 0;
    li.set_field("order", order);
    silent.set_field("link_info", li);
    const Value c = call("select_ap_by_idx", {silent, Value::scalar(3)}, 2).out1;
    EXPECT_EQ(c.field("client_hash_table").numel(), 0u);
    EXPECT_EQ(c.field("ap_hash_table").numel(), 1u);
    // No rows but one column, unlike the 0 by 0 result for an AP that was not found.
    EXPECT_EQ(link(c, "order").dims(), Dims(0, 1));
    // ... while the band cut keeps it and a band without samples gives nothing.
    EXPECT_EQ(call("select_a", {silent}, 1).out1.field("ap_hash_table").numel(), 1u);
    // Holds a single band 1 AP, so the other band has no column to keep.
    const Value bg_only = datamatrix_add(Value(), dataset_of({heard(1, 'A', 1)}));
    const Value a = call("select_a", {bg_only}, 1).out1;
    EXPECT_EQ(a.field("client_hash_table").numel(), 0u);
    EXPECT_EQ(a.field("ap_hash_table").numel(), 0u);
}

TEST(DatamatrixSelect, MaskRewritesOrder) {
    const Value dm = fixture();
    const DatamatrixOutputs zeros = call("select_by_mask", {dm, Value::zeros(3, 3)});
    EXPECT_EQ(zeros.out1.field("client_hash_table").numel(), 0u);
    EXPECT_EQ(zeros.out1.field("ap_hash_table").numel(), 0u);
    // With nothing selected the row list is still a column and the column list still a row, so
    // callers can rely on their orientation.
    EXPECT_EQ(zeros.out2.dims(), Dims(0, 1));
    EXPECT_EQ(zeros.out3.dims(), Dims(1, 0));

    // A scalar mask applies to the whole matrix.
    const DatamatrixOutputs ones = call("select_by_mask", {dm, Value::scalar(1)});
    expect_cut(ones.out1, dm, {0, 1, 2}, {0, 1, 2}, false);
    // Sample numbers turn into 1 where a selected cell holds a sample and 0 elsewhere, so 1, 2, 3
    // and 4 all become 1.
    EXPECT_EQ(numbers(link(ones.out1, "order")), (std::vector<double>{1, 1, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(numbers(ones.out2), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(ones.out3.dims(), Dims(1, 3));

    // Only (L2, B) and (L1, C): the latter holds no sample.
    const Value mask = Value::matrix(3, 3, {0, 0, 0, 0, 1, 0, 1, 0, 0});
    const DatamatrixOutputs one = call("select_by_mask", {dm, mask});
    // L1-C is masked in but empty, so neither row L1 nor column C survives; L2-B remains.
    expect_cut(one.out1, dm, {1}, {1}, false);
    EXPECT_EQ(numbers(link(one.out1, "order")), std::vector<double>{1});
    // The returned lists give 1-based positions in the source matrix, not in the cut.
    EXPECT_EQ(numbers(one.out2), std::vector<double>{2});
    EXPECT_EQ(numbers(one.out3), std::vector<double>{2});
}

TEST(DatamatrixSelect, DeleteSortsRowsByKey) {
    // Rows appended in two batches stand out of key order until a delete.
    const Value dm = datamatrix_add(datamatrix_add(Value(), dataset_of({heard(3, 'C', 1)})),
                                    dataset_of({heard(1, 'A', 2), heard(2, 'B', 3)}));
    const Value table = dm.field("client_hash_table");
    // The first batch put L3 in row 0 and the second appended L1 and L2 after it. The delete
    // checks below need this unsorted start.
    ASSERT_EQ(table.cell_at(0).to_string(), "F1_300_0_30");
    const Value all = call("delete", {dm, dataset_init()}, 1).out1;
    // Rows come out as L1, L2, L3, but columns keep their stored order C, A, B: delete sorts the
    // client side and leaves the AP side alone.
    expect_cut(all, dm, {1, 2, 0}, {0, 1, 2});
    // Every AP's samples of a matched location go; so do columns left without one.
    const Value kept = call("delete", {dm, dataset_of({heard(3, 'A', 1), heard(2, 'A', 1)})}, 1).out1;
    // L3 was heard by C and L2 by B, yet both rows go although the request names AP A. What is
    // left is L1 with column A.
    expect_cut(kept, dm, {1}, {1});
    // A dataset of locations the matrix lacks removes nothing.
    expect_cut(call("delete", {dm, dataset_of({heard(7, 'A', 1)})}, 1).out1, dm, {1, 2, 0}, {0, 1, 2});
}

TEST(DatamatrixSelect, BadInputFailsWithRuntimeErrors) {
    const Value dm = fixture();
    // Kept to show at the end that failed calls leave the caller's matrix unchanged.
    const Value before = dm;
    struct Case {
        const char* method;
        std::vector<Value> in;
        const char* id;
    };
    // The matrix is 3 by 3, so index 4 is past the end, 0 is below the first index and 1.5 is not
    // whole. A missing list is an argument error, a 3 by 2 mask a size error, and an incomplete
    // record a field error.
    const std::vector<Case> cases = {
        {"select_by_idx", {Value::scalar(4), Value::scalar(1)}, "runtime_index01:system"},
        {"select_by_idx", {Value::scalar(1), Value::scalar(0)}, "runtime_index01:system"},
        {"select_by_idx", {Value::scalar(1)}, "runtime_args01:system"},
        {"select_ap_by_idx", {Value::scalar(1.5)}, "runtime_index01:system"},
        {"select_ap_by_idx", {Value::scalar(4)}, "runtime_index01:system"},
        {"select_by_mask", {Value::zeros(3, 2)}, "runtime_dims01:system"},
        {"select_ap_by_ap_info", {Value::make_struct({{"floor_id", Value::text("F1")}})}, "runtime_field01:system"},
        {"delete", {Value::make_struct({{"client_floor_id", Value::text("F1")}})}, "runtime_field01:system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<Value> in = {dm};
        in.insert(in.end(), c.in.begin(), c.in.end());
        EXPECT_EQ(error_of([&] { call(c.method, in, 1); }).first, c.id);
    }
    EXPECT_TRUE(dm.identical(before));
    // A link matrix that disagrees with the key tables is never read past its end.
    Value short_order = dm;
    Value li = short_order.field("link_info");
    // Two rows of order against three client keys; both the band cut and the AP cut must notice
    // the mismatch before indexing.
    li.set_field("order", Value::zeros(2, 3));
    short_order.set_field("link_info", li);
    EXPECT_EQ(error_of([&] { call("select_a", {short_order}, 1); }).first, "runtime_dims01:system");
    EXPECT_EQ(error_of([&] { call("select_ap_by_idx", {short_order, Value::scalar(1)}, 1); }).first,
              "runtime_dims01:system");
}

// A default Value is accepted as a matrix with no samples, so callers can select or delete before
// the first add; results have the empty shapes and numbering starts at 1.
TEST(DatamatrixSelect, EmptyMatrixStandsForNoSamples) {
    for (const char* method : {"select_a", "select_bg"}) {
        const Value out = call(method, {Value()}, 1).out1;
        EXPECT_EQ(out.field("client_hash_table").dims(), Dims(0, 1));
        EXPECT_EQ(out.field("next_idx").scalar_value(), 1);
    }
    EXPECT_EQ(call("select_by_mask", {Value(), Value::scalar(1)}).out1.field("ap_hash_table").numel(), 0u);
    // Deleting a location from nothing is not an error and gives an empty matrix.
    EXPECT_EQ(call("delete", {Value(), dataset_of({heard(1, 'A', 1)})}, 1).out1.field("ap_hash_table").numel(), 0u);
}

}  // namespace
}  // namespace halqon::survey
