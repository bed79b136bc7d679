#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/unique_rows.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::M;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> idx(const Value& v) { return v.to_doubles(); }
using V = std::vector<double>;

// A one-field struct list, one record per value.
Value records(const char* field, std::vector<Value> values) {
    Value s = Value::struct_array(Dims(values.size(), 1), {field});
    for (std::size_t k = 0; k < values.size(); ++k) s.set_field(field, values[k], k);
    return s;
}

TEST(UniqueRows, NumericColumn) {
    const auto r = unique_rows(Value::col({5, 3, 5, 7, 3}));
    EXPECT_TRUE(r.unique_list.identical(Value::col({5, 3, 7})));
    EXPECT_EQ(idx(r.unique_idx), (V{1, 2, 4}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 1, 3, 2}));
    EXPECT_EQ(r.unique_idx.dims(), Dims(3, 1));
}

TEST(UniqueRows, NaNAndInf) {
    // Every NaN is distinct, even from itself.
    auto r = unique_rows(Value::col({kNaN, kNaN}));
    EXPECT_EQ(idx(r.unique_idx), (V{1, 2}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2}));
    // Inf equals Inf in a numeric list; a row whose hash is Inf - Inf does not equal its copy.
    r = unique_rows(M(3, {kInf, 1, kInf, 1, kInf, -kInf}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 1, 2}));
    r = unique_rows(M(2, {kInf, -kInf, kInf, -kInf}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2}));
    r = unique_rows(Value::col({kInf, kInf, -kInf}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 1, 2}));
    // In a record list a NaN or an Inf makes the record distinct from every other.
    for (double bad : {kNaN, kInf}) {
        r = unique_rows(records("dummy", {Value::row({1, bad, 3}), Value::row({1, bad, 3}), Value::row({1, 2, 3}),
                                          Value::row({1, 2, 3})}));
        EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 3, 3}));
    }
    // In a cell list Inf weighs each element, not the sum: equal to its copy.
    Value c = Value::cell(2, 1);
    c.set_cell(0, Value::row({kInf, 1}));
    c.set_cell(1, Value::row({kInf, 1}));
    Value c2 = Value::cell(2, 2);
    for (std::size_t k = 0; k < 2; ++k) {
        c2.set_cell(k, Value::row({kInf, 1}));
        c2.set_cell(k + 2, Value::text("a"));
    }
    EXPECT_EQ(idx(unique_rows(c).reverse_idx), (V{1, 1}));
    EXPECT_EQ(idx(unique_rows(c2).reverse_idx), (V{1, 1}));
}

TEST(UniqueRows, HugeNumbersAreStillToldApart) {
    // The hashes of these rows coincide and lie far beyond where steps of 0.1 would separate them.
    const auto r = unique_rows(M(3, {1e300, 0, 1e300, 1, 1e300, 0}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 1}));
}

TEST(UniqueRows, TextsAreComparedUnpadded) {
    // ab and "ab " hash alike once padded, and differ.
    auto r = unique_rows(records("t", {Value::text("ab"), Value::text("ab ")}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2}));
    r = unique_rows(records("t", {Value::text("a"), Value::text("bc"), Value::text("a")}));
    EXPECT_EQ(idx(r.unique_idx), (V{1, 2}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 1}));
    // A column cell of texts, and a character matrix.
    r = unique_rows(Value::cell_col({Value::text("x"), Value::text("yy"), Value::text("x")}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 1}));
    EXPECT_EQ(r.unique_list.dims(), Dims(2, 1));
    Value chars = Value::zeros(ClassId::Char, Dims(3, 2));
    auto cv = chars.mutable_view<char16_t>();
    const char16_t text[] = {u'a', u'b', u'a', u'c', u'd', u'c'};  // rows "ac", "bd", "ac"
    for (std::size_t k = 0; k < 6; ++k) cv[k] = text[k];
    EXPECT_EQ(idx(unique_rows(chars).reverse_idx), (V{1, 2, 1}));
}

TEST(UniqueRows, CollidingHashesAreSeparatedInOrder) {
    // Rows A, B, B whose hashes all coincide: [1 0] and [0 w] with 1.1 = w * 1.21.
    const double w = 1.1 / std::pow(1.1, 2);
    const Value list = M(3, {1, 0, 0, w, 0, w});
    const V h = list_hash(list).to_doubles();
    ASSERT_TRUE(h[0] == h[1] && h[1] == h[2]);
    const auto r = unique_rows(list);
    EXPECT_EQ(idx(r.unique_idx), (V{1, 2}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 2, 2}));
}

TEST(UniqueRows, RecordListsOfTheCallers) {
    // Per-AP records: floor text, a position and a band.
    Value aps = Value::struct_array(Dims(4, 1), {"floor_id", "xyz_ft", "band"});
    const char* floors[] = {"F1", "F1", "F2", "F1"};
    const double xs[] = {1, 1, 1, 2};
    for (std::size_t k = 0; k < 4; ++k) {
        aps.set_field("floor_id", Value::text(floors[k]), k);
        aps.set_field("xyz_ft", Value::row({xs[k], 2, 10}), k);
        aps.set_field("band", Value::scalar(1), k);
    }
    auto r = unique_rows(aps);
    EXPECT_EQ(idx(r.unique_idx), (V{1, 3, 4}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 1, 2, 3}));
    ASSERT_EQ(r.unique_list.dims(), Dims(3, 1));
    EXPECT_EQ(r.unique_list.field("floor_id", 1).to_string(), "F2");
    EXPECT_EQ(r.unique_list.field_names(), aps.field_names());
    // One record is a list of one row; 0 and -0 are equal.
    r = unique_rows(records("dummy", {Value::scalar(0)}));
    EXPECT_EQ(idx(r.unique_idx), (V{1}));
    EXPECT_EQ(idx(unique_rows(records("dummy", {Value::scalar(0), Value::scalar(-0.0)})).reverse_idx), (V{1, 1}));
}

TEST(UniqueRows, EmptyListsAndNoColumns) {
    for (const Value& empty : {Value::struct_array(Dims(0, 1), {"dummy"}), Value::zeros(0, 3), Value::cell(0, 0),
                               Value::zeros(ClassId::Logical, Dims(0, 1))}) {
        const auto r = unique_rows(empty);
        EXPECT_EQ(r.unique_idx.numel(), 0u);
        EXPECT_EQ(r.reverse_idx.numel(), 0u);
        EXPECT_EQ(r.unique_list.rows(), 0u);
    }
    const auto r = unique_rows(Value::zeros(3, 0));
    EXPECT_EQ(idx(r.unique_idx), (V{1}));
    EXPECT_EQ(idx(r.reverse_idx), (V{1, 1, 1}));
}

TEST(UniqueRows, UnknownKinds) {
    Value widths = records("p", {Value::row({1, 2}), Value::row({1, 2, 3})});
    Value nested = records("p", {Value::cell(1, 1)});
    Value cell_mixed = Value::cell(2, 1);
    cell_mixed.set_cell(0, Value::text("a"));
    cell_mixed.set_cell(1, Value::scalar(1));
    Value cell2 = Value::cell(2, 2);
    for (std::size_t k = 0; k < 4; ++k) cell2.set_cell(k, k < 2 ? Value::row({1, 2}) : Value::text("a"));
    cell2.set_cell(1, Value::row({1, 2, 3}));
    const Value bad[] = {Value::struct_array(Dims(1, 2), {"dummy"}),
                         Value::zeros(ClassId::Logical, Dims(2, 1)),
                         Value::zeros(ClassId::Double, Dims({2, 2, 2})),
                         widths,
                         nested,
                         cell2};
    for (const Value& b : bad) EXPECT_EQ(testing::error_id([&] { unique_rows(b); }), "unique_rows02:system");
    EXPECT_EQ(testing::error_message([] { unique_rows(Value::struct_array(Dims(1, 2), {"dummy"})); }),
              "Unknown type: expected 2D numeric, empty or Nx1 cell string array, 2D cell array, or empty or Nx1 struct "
              "array with all cell and struct entries being row string or row numeric; observed struct[1,2] with fields "
              "dummy");
    // A column of mixed texts and numbers is no cellstr and its numbers are no texts.
    EXPECT_EQ(testing::error_id([&] { unique_rows(cell_mixed); }), "unique_rows02:system");
    EXPECT_EQ(idx(unique_rows(Value::col({1, 1})).reverse_idx), (V{1, 1}));  // doubles accepted
}

}  // namespace
}  // namespace halqon::geometry
