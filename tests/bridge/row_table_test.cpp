/*
 * Checks operations that treat a 1x1 struct as a table, where each field holds one block and row k
 * of all the blocks forms record k. Rows are selected, overwritten or narrowed by column through
 * position lists, and the results are compared with hand-built values. The remaining tests cover
 * grouping equal list values by position and the helpers that raise errors without an identifier.
 * Positions passed in or returned count from 1, whereas cell_at and the views count from 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/native_support.hpp"
#include "bridge/row_table.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;

// Three records of mixed classes: a 3x2 double, a char column, a cell column.
Value sample_table() {
    // Value::text makes a 1xN row, so a column with one character per record has to be allocated
    // and filled by hand.
    Value names = Value::zeros(ClassId::Char, Dims(3, 1));
    auto w = names.mutable_view<char16_t>();
    w[0] = u'a';
    w[1] = u'b';
    w[2] = u'c';
    return Value::make_struct({
        {"xy", Value::matrix_rows(3, 2, {1, 2, 3, 4, 5, 6})},
        {"tag", names},
        {"extra", Value::cell_col({Value::scalar(10), Value::text("twenty"), Value()})},
    });
}

TEST(StructRidx, SelectsRowsInTheGivenOrder) {
    const Value t = sample_table();
    // Position 3 comes first, so xy becomes rows 5 6 and 1 2, and the tags a, b, c become "ca".
    const Value out = struct_ridx(t, Value::col({3, 1}));
    EXPECT_EQ(out.field_names(), t.field_names());
    EXPECT_TRUE(out.field("xy").identical(Value::matrix_rows(2, 2, {5, 6, 1, 2})));
    EXPECT_EQ(out.field("tag").to_string(), "ca");
    // cell_at(1) is the second selected record, which is original row 1 with the value 10.
    EXPECT_TRUE(out.field("extra").cell_at(1).identical(Value::scalar(10)));
    // The input is left as it was.
    EXPECT_TRUE(t.identical(sample_table()));

    // Selecting nothing keeps each field and its column count: the 3x2 block becomes 0x2, not 0x0.
    const Value none = struct_ridx(t, std::vector<std::size_t>{});
    EXPECT_EQ(none.field("xy").dims(), Dims(0, 2));
    EXPECT_EQ(none.field("tag").dims(), Dims(0, 1));
    EXPECT_EQ(none.field("extra").dims(), Dims(0, 1));

    // Without fields there are no rows to check the positions against, so 1 and 2 are accepted and
    // the struct comes back unchanged.
    const Value no_fields = Value::make_struct({});
    EXPECT_TRUE(struct_ridx(no_fields, Value::col({1, 2})).identical(no_fields));
}

TEST(StructRidx, BadInputRaisesTheIndexingError) {
    const Value t = sample_table();
    // With three rows, 4 is past the end, 0 is before the first and 1.5 is no whole position.
    const Value bad_positions[] = {Value::scalar(4), Value::scalar(0), Value::scalar(1.5)};
    for (const Value& ridx : bad_positions) {
        try {
            struct_ridx(t, ridx);
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the other positions are still tried.
            ADD_FAILURE();
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), runtime::ids::index);
            // Must be an ASSERT: front() on an empty stack would be undefined behaviour.
            ASSERT_FALSE(e.stack().empty());
            EXPECT_EQ(e.stack().front(), "struct_ridx");
        }
    }
    // The table has to be a single struct; a 1x2 struct array is refused even though position 1
    // exists in it.
    EXPECT_THROW(struct_ridx(Value::struct_array(Dims(1, 2), {"a"}), Value::scalar(1)), EngineError);
    EXPECT_THROW(struct_ridx(Value::scalar(1), Value::scalar(1)), EngineError);
}

TEST(StructSetRidx, AssignsRowsAndKeepsTheRest) {
    const Value t = sample_table();
    // Writing all rows back in their own order must change nothing.
    EXPECT_TRUE(struct_set_ridx(t, Value::col({1, 2, 3}), t).identical(t));

    Value names = Value::zeros(ClassId::Char, Dims(2, 1));
    names.mutable_view<char16_t>()[0] = u'z';
    names.mutable_view<char16_t>()[1] = u'y';
    // Fields are matched by name: their order differs from the table's and the additional one is
    // ignored.
    const Value rows = Value::make_struct({
        {"unused", Value::scalar(0)},
        {"extra", Value::cell_col({Value::text("new3"), Value::text("new1")})},
        {"tag", names},
        {"xy", Value::matrix_rows(2, 2, {-5, -6, -1, -2})},
    });
    // Row k of the new block goes to the k-th position. So -5 -6 lands in row 3, -1 -2 in row 1,
    // and row 2 keeps 3 4. The tags z and y give "ybz" in the same way.
    const Value out = struct_set_ridx(t, Value::col({3, 1}), rows);
    EXPECT_EQ(out.field_names(), t.field_names());
    EXPECT_TRUE(out.field("xy").identical(Value::matrix_rows(3, 2, {-1, -2, 3, 4, -5, -6})));
    EXPECT_EQ(out.field("tag").to_string(), "ybz");
    EXPECT_EQ(out.field("extra").cell_at(0).to_string(), "new1");
    EXPECT_EQ(out.field("extra").cell_at(1).to_string(), "twenty");

    // A missing field or a block of the wrong size fails.
    EXPECT_THROW(struct_set_ridx(t, Value::col({1}), Value::make_struct({{"xy", Value::row({0, 0})}})), EngineError);
    // Three positions are given, but the matching fields in rows hold two records.
    EXPECT_THROW(struct_set_ridx(t, Value::col({1, 2, 3}), rows), EngineError);
}

TEST(StructRcidx, SelectsRowsAndColumns) {
    const Value out = struct_rcidx(Value::make_struct({{"m", Value::matrix_rows(2, 3, {1, 2, 3, 4, 5, 6})}}),
                                   Value::col({2}), Value::row({3, 1}));
    // Row 2 is 4 5 6; taking columns 3 and 1 in that order gives 6 4.
    EXPECT_TRUE(out.field("m").identical(Value::matrix_rows(1, 2, {6, 4})));
}

// Unpacks a cell of position lists into nested vectors that compare with ==, checking on the way
// that each list is a single column.
std::vector<std::vector<double>> groups_of(const Value& cell) {
    std::vector<std::vector<double>> out;
    for (std::size_t k = 0; k < cell.numel(); ++k) {
        EXPECT_EQ(cell.cell_at(k).cols(), 1u);
        out.push_back(cell.cell_at(k).to_doubles());
    }
    return out;
}

TEST(ListSplit, GroupsPositionsOfEqualValues) {
    // Unique values come back ascending, and group k lists the positions of the k-th value in
    // rising order. Here 1 sits at position 2, 2 at position 4, and 3 at positions 1 and 3.
    const auto split = list_split(Value::col({3, 1, 3, 2}));
    EXPECT_TRUE(split.list_unique.identical(Value::col({1, 2, 3})));
    EXPECT_EQ(split.list_cell.dims(), Dims(3, 1));
    EXPECT_EQ(groups_of(split.list_cell), (std::vector<std::vector<double>>{{2}, {4}, {1, 3}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN does not equal itself, so each one forms its own group, placed after the numbers.
    const auto with_nan = list_split(Value::col({nan, 1, nan}));
    EXPECT_EQ(with_nan.list_unique.numel(), 3u);
    EXPECT_EQ(groups_of(with_nan.list_cell), (std::vector<std::vector<double>>{{2}, {1}, {3}}));

    // Equal infinities are one value.
    const double inf = std::numeric_limits<double>::infinity();
    const auto infinite = list_split(Value::col({inf, -inf, inf}));
    EXPECT_TRUE(infinite.list_unique.identical(Value::col({-inf, inf})));
    EXPECT_EQ(groups_of(infinite.list_cell), (std::vector<std::vector<double>>{{2}, {1, 3}}));

    // A 0x0 input still yields 0x1 results, so callers can rely on column shape.
    const auto empty = list_split(Value());
    EXPECT_EQ(empty.list_unique.dims(), Dims(0, 1));
    EXPECT_TRUE(empty.list_cell.is_cell());
    EXPECT_EQ(empty.list_cell.dims(), Dims(0, 1));
}

TEST(NativeSupport, RaisesWithoutIdentifier) {
    try {
        // The frame supplies the function name in the last-error text. It is gone by the time the
        // handler runs, yet the recorded text still names it.
        runtime::Frame frame("clipper_gateway");
        issue_matlab_error("gateway failed");
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "");
        EXPECT_EQ(e.message(), "gateway failed");
    }
    EXPECT_EQ(runtime::last_error().identifier, "");
    // The exception carries the bare message; the recorded text adds the heading and the call
    // stack line.
    EXPECT_EQ(runtime::last_error().text, "Error using ==> clipper_gateway\ngateway failed\nIn clipper_gateway");
    try {
        bz_internal_error(1007);
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "bzip library encountered error 1007");
    }
    // An int8 counts as true here as well, so isfloat must not be read as a test for
    // floating-point storage. Char and logical give false.
    EXPECT_TRUE(isfloat(runtime::to_int8(Value::scalar(1))));
    EXPECT_TRUE(isfloat(Value::scalar(1)));
    EXPECT_FALSE(isfloat(Value::text("a")));
    EXPECT_FALSE(isfloat(Value::logical(true)));
}

}  // namespace
}  // namespace halqon::bridge
