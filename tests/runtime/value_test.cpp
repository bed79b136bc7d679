/*
 * Exercises the dimension list Dims, the Value container and the free operations on values, all in
 * memory. Tests build small values with known contents, act on them and compare shape, storage or
 * data; expected failures go through identifier_of or message_of, which turn an EngineError into
 * text. Storage runs down the columns: Value::matrix takes its data in that order, while
 * Value::matrix_rows takes it row by row. Element, row and field-element indices are zero-based,
 * and positions_from_value converts from one-based positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"

namespace halqon::runtime {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the identifier of the EngineError that f raises, or a marker text if it returns normally,
// so a missing error fails the comparison readably. Exceptions of other types pass through and
// fail the test.
template <class F>
std::string identifier_of(F&& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.identifier();
    }
    return "<no error>";
}

// Only ones at the end go: [2,3,1] becomes 2x3, while the leading ones of [1,1,2] stay. A single
// length is padded to a column.
TEST(Dims, DropsTrailingSingletonsBeyondTheSecond) {
    EXPECT_EQ(Dims({2, 3, 1}).size(), 2u);
    EXPECT_EQ(Dims({1, 1, 2}).to_string(), "[1,1,2]");
    EXPECT_EQ(Dims({4}).to_string(), "[4,1]");
    EXPECT_EQ(Dims({2, 3, 5}).numel(), 30u);
}

// The element count, 2-D lists taking an inline way of their own, against the
// plain running product, which raises at the first step that overflows (so
// [big,big,0] raises although its product is 0). Entries near the square root
// of the largest size and near the largest size itself meet the edge.
TEST(Dims, NumelIsTheRunningProductOrRaises) {
    constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();
    // The builtin stores the wrapped product in n even when it overflows, so the loop must leave
    // at once rather than carry on with that value.
    const auto reference = [](const Dims& d, bool& overflows) {
        std::size_t n = 1;
        overflows = false;
        for (std::size_t k = 0; k < d.size(); ++k) {
            if (__builtin_mul_overflow(n, d[k], &n)) {
                overflows = true;
                return std::size_t{0};
            }
        }
        return n;
    };
    // Half the bits of size_t: with 64 bits this is 2^32. Then root x root is 2^64, one too many,
    // while (root - 1) x (root + 1) is 2^64 - 1 and just fits.
    const std::size_t root = std::size_t{1} << (sizeof(std::size_t) * 4);
    // The last entries straddle the limit for small factors: kMaxSize / 2 fits when doubled and
    // overflows when tripled, and kMaxSize / 3 + 1 does the same.
    const std::size_t edge[] = {0, 1, 2, 3, 7, root - 1, root, root + 1, kMaxSize / 2, kMaxSize / 3 + 1, kMaxSize};
    std::mt19937_64 rng(36);
    std::vector<Dims> cases;
    for (const std::size_t a : edge) {
        for (const std::size_t b : edge) {
            cases.emplace_back(a, b);
            // The third factor follows the pair: 0 must not hide an overflow of the first two, and
            // 2 or root can cause one that the pair did not.
            for (const std::size_t c : {std::size_t{0}, std::size_t{2}, root}) cases.push_back(Dims({a, b, c}));
        }
    }
    for (int k = 0; k < 2000; ++k) {
        // A random bit width spreads the entries over all magnitudes; full-width numbers alone
        // would overflow nearly every time.
        const int bits = static_cast<int>(rng() % 64) + 1;
        // Shifting by the full 64 bits is undefined, so that width takes its mask directly; 3 bits
        // give the mask 7.
        const std::size_t mask = bits == 64 ? kMaxSize : (std::size_t{1} << bits) - 1;
        const std::size_t nd = 2 + rng() % 3;
        std::vector<std::size_t> d(nd);
        for (std::size_t& x : d) x = rng() & mask;
        // Two entries use the two-argument constructor, three or four go in as a span. Trailing
        // ones may be dropped there, which leaves the product unchanged.
        cases.push_back(nd == 2 ? Dims(d[0], d[1]) : Dims(std::span<const std::size_t>(d)));
    }
    for (const Dims& d : cases) {
        SCOPED_TRACE(d.to_string());
        bool overflows = false;
        const std::size_t want = reference(d, overflows);
        if (overflows) {
            EXPECT_EQ(identifier_of([&] { (void)d.numel(); }), ids::memory);
        } else {
            EXPECT_EQ(d.numel(), want);
        }
    }
}

// More than two dimensions are stored apart from the first two: copies, moves
// and assignments between 2-D and N-d lists must each keep their own.
TEST(Dims, CopiesAndMovesKeepEveryDimension) {
    const Dims nd({2, 3, 4, 5});
    Dims copy = nd;
    EXPECT_EQ(copy.to_string(), "[2,3,4,5]");
    EXPECT_EQ(copy[3], 5u);
    // Reading past the last stored dimension gives 1, as for any trailing singleton.
    EXPECT_EQ(copy[4], 1u);
    EXPECT_TRUE(copy == nd);
    EXPECT_EQ(nd.rows(), 2u);
    EXPECT_EQ(nd.cols(), 3u);

    Dims flat(7, 8);
    // First a 2-D list takes on extra dimensions, then it gives them up again; leftovers from the
    // first step would show in the second text.
    flat = nd;
    EXPECT_EQ(flat.to_string(), "[2,3,4,5]");
    flat = Dims(7, 8);
    EXPECT_EQ(flat.to_string(), "[7,8]");
    EXPECT_FALSE(flat == nd);

    Dims moved = std::move(copy);
    EXPECT_EQ(moved.numel(), 120u);
    copy = moved;  // a moved-from list can be assigned again
    EXPECT_EQ(copy.to_string(), "[2,3,4,5]");
    // Assigning a list to itself must not release the extra dimensions before they are copied, or
    // 4 and 5 would be lost.
    const Dims& self = copy;
    copy = self;
    EXPECT_EQ(copy.to_string(), "[2,3,4,5]");

    // Values of both kinds in one vector survive its growth.
    std::vector<Value> v;
    // Nothing is reserved, so the vector reallocates several times and moves or copies both kinds.
    // Odd k gives 1x2x3 with 6 elements, even k 1x2 with 2.
    for (std::size_t k = 0; k < 40; ++k) {
        v.push_back(Value::zeros(ClassId::Double, k % 2 ? Dims({1, 2, 3}) : Dims(1, 2)));
    }
    for (std::size_t k = 0; k < 40; ++k) EXPECT_EQ(v[k].numel(), k % 2 ? 6u : 2u);
    EXPECT_EQ(v[39].dims().to_string(), "[1,2,3]");
}

// An empty value still carries its shape: zeros(0, 2) keeps its two columns, and a 0x1 struct
// array keeps its field names although no element holds them.
TEST(Value, EmptiesKeepTheirShape) {
    EXPECT_EQ(Value().dims().to_string(), "[0,0]");
    EXPECT_EQ(Value::zeros(0, 2).dims().to_string(), "[0,2]");
    const Value s = Value::struct_array(Dims(0, 1), {"a", "b"});
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.field_names().size(), 2u);
    EXPECT_EQ(Value::empty_of(ClassId::Char, Dims(1, 0)).dims().to_string(), "[1,0]");
}

// Copying a value shares its storage; asking for a mutable view is what separates the two, so the
// write to b leaves a at 1.
TEST(Value, CopyIsSharedAndWritesCopyFirst) {
    Value a = Value::row({1, 2, 3});
    Value b = a;
    EXPECT_TRUE(a.shares_storage_with(b));
    b.mutable_view<double>()[0] = 9;
    EXPECT_FALSE(a.shares_storage_with(b));
    EXPECT_EQ(a.view<double>()[0], 1);
    EXPECT_EQ(b.view<double>()[0], 9);
}

TEST(Value, DataInTheBufferAllocationReadsAndCopiesLikeAnyOther) {
    const std::vector<double> d{1, 2, 3, 4, 5, 6};
    const Value a = ValueAccess::make(ClassId::Double, Dims(3, 2), false, detail::fixed_real_buffer<double>(d));
    EXPECT_TRUE(a.identical(Value::matrix(3, 2, d)));
    EXPECT_EQ(a.to_doubles(), d);
    // Index 4 counts down the columns of the 3x2 matrix: 1, 2, 3 in the first, then 4, 5.
    EXPECT_EQ(a.number_at(4), 5);
    // Rows come out in the order asked for: row 2 is 3, 6 and row 0 is 1, 4.
    EXPECT_TRUE(select_rows(a, std::vector<std::size_t>{2, 0}).identical(Value::matrix_rows(2, 2, {3, 6, 1, 4})));
    // A write through a shared handle copies first; through the only handle it stays in place.
    Value b = a;
    b.mutable_view<double>()[0] = 9;
    EXPECT_FALSE(a.shares_storage_with(b));
    EXPECT_EQ(a.view<double>()[0], 1);
    EXPECT_EQ(b.view<double>()[0], 9);
    Value c = ValueAccess::make(ClassId::Double, Dims(1, 2), false,
                                detail::fixed_real_buffer<double>(std::span(d).first(2)));
    // An unchanged data pointer after the write shows that the sole owner was not copied.
    const double* before = c.view<double>().data();
    c.mutable_view<double>()[1] = 7;
    EXPECT_EQ(c.view<double>().data(), before);
    // Asking a real value for its mutable imaginary view gives it an imaginary part filled with
    // zeros, so writing one entry yields -1, 0.
    c.mutable_imag_view<double>()[0] = -1;
    EXPECT_TRUE(c.identical(Value::from_vector<double>(Dims(1, 2), {1, 7}, {-1, 0})));
    // The value turns real again and keeps its real data, including the 7 written in place.
    c.drop_imag();
    EXPECT_TRUE(c.identical(Value::row({1, 7})));
}

TEST(Value, SlicesOfOneBlockAreValuesOfTheirOwn) {
    Value a, b, c;
    {
        // The second argument is how many values the block may hand out. Here a covers elements
        // 0-3, b 4-6, and c element 6 again, so b and c overlap.
        SliceBlock<double> block({1, 2, 3, 4, 5, 6, 7}, 3);
        a = block.make(0, Dims(2, 2));
        b = block.make(4, Dims(1, 3));
        c = block.make(6, Dims(1, 1));
        // Offset and shape would fit the data; it is the count of three that is used up.
        EXPECT_EQ(identifier_of([&] { (void)block.make(0, Dims(1, 1)); }), ids::index);  // a fourth value
        SliceBlock<double> other({1, 2}, 2);
        // Two elements from offset 1 would end at 3, past the 2 stored. The next line starts at
        // the very end, which is allowed because it needs no element.
        EXPECT_EQ(identifier_of([&] { (void)other.make(1, Dims(1, 2)); }), ids::index);  // past the data
        EXPECT_TRUE(other.make(2, Dims(0, 0)).empty());
    }
    // The values outlive the block object and read as their own data.
    EXPECT_TRUE(a.identical(Value::matrix(2, 2, {1, 2, 3, 4})));
    EXPECT_TRUE(b.identical(Value::row({5, 6, 7})));
    EXPECT_FALSE(a.shares_storage_with(b));
    // A write through one copies it first; the others and copies keep their data.
    Value a2 = a;
    // a2 shares with a, and b lies in the same block as a and c, so both writes must copy first. c
    // still reads 7 from the element it has in common with b.
    a2.mutable_view<double>()[3] = -4;
    b.mutable_view<double>()[0] = -5;
    EXPECT_TRUE(a.identical(Value::matrix(2, 2, {1, 2, 3, 4})));
    EXPECT_TRUE(a2.identical(Value::matrix(2, 2, {1, 2, 3, -4})));
    EXPECT_TRUE(b.identical(Value::row({-5, 6, 7})));
    EXPECT_EQ(c.scalar_value(), 7);
    // The last value over the block writes in place.
    a = Value();
    // Every other value over the block has to be released before c owns it alone; one left alive
    // would force a copy and change the pointer.
    a2 = Value();
    b = Value();
    const double* before = c.view<double>().data();
    c.mutable_imag_view<double>()[0] = 1;
    EXPECT_EQ(c.view<double>().data(), before);
    EXPECT_TRUE(c.identical(Value::complex_scalar(7, 1)));
}

// A view must name the stored element type: text is held as char16_t and logicals as std::uint8_t,
// and a mismatch raises rather than reinterpreting the bytes.
TEST(Value, ViewsCheckTheClass) {
    const Value t = Value::text("abc");
    EXPECT_EQ(identifier_of([&] { (void)t.view<double>(); }), ids::klass);
    EXPECT_EQ(t.view<char16_t>()[2], u'c');
    EXPECT_EQ(Value::logical(true).view<std::uint8_t>()[0], 1);
}

TEST(Value, ViewsOfEmptyValuesHoldNoPointer) {
    Value v = Value::zeros(3, 0);
    EXPECT_EQ(v.view<double>().data(), nullptr);
    EXPECT_EQ(v.mutable_view<double>().data(), nullptr);
    EXPECT_EQ(Value::empty_of(ClassId::Char, Dims(1, 0)).view<char16_t>().data(), nullptr);
    // Loops over an empty view run no step.
    std::size_t steps = 0;
    // Every element of a zeros value would count here, so a single step run by mistake makes the
    // total nonzero.
    for (double e : v.view<double>()) steps += e == 0;
    EXPECT_EQ(steps, 0u);
    EXPECT_TRUE(v.view<double>().span().empty());
#ifndef NDEBUG
    // Indexing past the data stops the debug and sanitizer builds.
    EXPECT_DEATH((void)v.view<double>()[0], "");
    // These take the first position out of range: column 2 of two columns, then element 4 of four.
    EXPECT_DEATH((void)Value::zeros(2, 2).view<double>()(0, 2), "");
    EXPECT_DEATH((void)Value::zeros(2, 2).mutable_view<double>()[4], "");
#endif
}

TEST(Guards, RequireColumns) {
    EXPECT_NO_THROW(require_columns(Value::zeros(5, 7), 7, "t"));
    EXPECT_NO_THROW(require_columns(Value::zeros(0, 2), 7, "t"));  // no row to read
    // The second dimension is just 4, but with the third folded into the columns the value is 2x8,
    // which is enough for 7.
    EXPECT_NO_THROW(require_columns(Value::zeros(ClassId::Double, Dims{2, 4, 2}), 7, "t"));
    // Both have rows to read, so too few columns is an error, even for the 2x0 value that holds no
    // elements.
    for (const Value& v : {Value::zeros(5, 2), Value::zeros(2, 0)}) {
        try {
            require_columns(v, 7, "client_table");
            ADD_FAILURE() << "no error for " << v.dims().to_string();
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), ids::index);
            // For the 5x2 value the text ends in "has 2 columns; expected at least 7; observed
            // double[5,2]".
            EXPECT_EQ(e.message(), "Unexpected index: client_table has " + std::to_string(v.cols()) +
                                       " columns; expected at least 7; observed double" + v.dims().to_string());
        }
    }
}

TEST(Value, StructFieldsKeepOrderAndGrowInEveryElement) {
    Value s = Value::struct_array(Dims(2, 1), {"x"});
    // Setting an unknown field on element 1 adds it, after the existing ones, to every element;
    // element 0 gets an empty value for it.
    s.set_field("y", Value::scalar(5), 1);
    ASSERT_EQ(s.field_names(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(s.field("y", 0).empty());
    EXPECT_EQ(s.field("y", 1).scalar_value(), 5);
    s.remove_field("x");
    EXPECT_EQ(s.field_names(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(identifier_of([&] { (void)s.field("nope"); }), ids::field);
    EXPECT_EQ(identifier_of([&] { (void)s.field("y", 2); }), ids::index);
    EXPECT_EQ(identifier_of([&] { (void)Value::make_struct({{"a", {}}, {"a", {}}}); }), ids::field);
}

// Counterpart of identifier_of for the message text, used where the wording has to name the
// offending field or count.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.message();
    }
    return "<no error>";
}

// The first name that repeats an earlier one is the one named, in both builders.
TEST(Value, StructBuildersNameTheFirstRepeatedField) {
    std::vector<std::string> names;
    for (int k = 0; k < 20000; ++k) names.push_back(std::string("f").append(std::to_string(k)));
    EXPECT_EQ(first_repeated_name(names), nullptr);
    // The repeat of f19999 comes before the repeat of f7, although f7 itself appears far earlier.
    // The order of the repeats decides, not that of the first occurrences.
    names.push_back("f19999");
    names.push_back("f7");
    ASSERT_NE(first_repeated_name(names), nullptr);
    EXPECT_EQ(*first_repeated_name(names), "f19999");
    EXPECT_EQ(message_of([&] { (void)Value::struct_array(Dims(1, 1), names); }),
              "Unexpected duplicate field name: f19999");
    EXPECT_EQ(message_of([] { (void)Value::make_struct({{"a", {}}, {"b", {}}, {"a", {}}, {"b", {}}}); }),
              "Unexpected duplicate field name: a");
}

TEST(Value, StructArrayFromElementValues) {
    // Values are listed element by element, with all fields of one before the next, so the third
    // value is x of element 1.
    const Value s = Value::struct_array(Dims(2, 1), {"x", "y"},
                                        {Value::scalar(1), Value::text("a"), Value::scalar(2), Value::text("b")});
    EXPECT_EQ(s.dims().to_string(), "[2,1]");
    EXPECT_EQ(s.field("x", 1).scalar_value(), 2);
    EXPECT_EQ(s.field("y", 0).to_string(), "a");
    EXPECT_EQ(message_of([] { (void)Value::struct_array(Dims(2, 1), {"x"}, {Value()}); }),
              "Unexpected struct elements: expected 2 values for [2,1] with 1 fields; observed 1");
    // Two values for one element with two fields is the right count, so the repeated name is what
    // gets refused.
    EXPECT_EQ(identifier_of([] { (void)Value::struct_array(Dims(1, 1), {"x", "x"}, {Value(), Value()}); }),
              ids::field);
    // A shape whose values cannot be counted is refused, not wrapped around.
    const std::size_t half = std::size_t(1) << (sizeof(std::size_t) * 4);
    // With 64-bit sizes the shape holds 2^32 x 2^31 = 2^63 elements, which still fits; times 3
    // fields it no longer does.
    EXPECT_EQ(identifier_of([&] { (void)Value::struct_array(Dims(half, half / 2), {"a", "b", "c"}); }), ids::memory);
}

// A cell array counts as cellstr when each cell holds text, so one unset cell spoils it and a 0x0
// array passes. For char values, 1x0 is a row text but 0x0 is not.
TEST(Value, CellsAndTexts) {
    Value c = Value::cell(1, 2);
    c.set_cell(0, Value::text("a"));
    EXPECT_FALSE(c.is_cellstr());
    c.set_cell(1, Value::text("bc"));
    EXPECT_TRUE(c.is_cellstr());
    EXPECT_TRUE(Value::cell(0, 0).is_cellstr());
    EXPECT_EQ(c.cell_at(1).to_string(), "bc");
    EXPECT_EQ(identifier_of([&] { (void)c.cell_at(2); }), ids::index);
    EXPECT_TRUE(Value::empty_of(ClassId::Char, Dims(1, 0)).is_row_text());
    EXPECT_FALSE(Value::empty_of(ClassId::Char).is_row_text());
    EXPECT_TRUE(Value::empty_of(ClassId::Char).is_text_or_empty());
}

TEST(Ops, SelectAndAssignRowsForEveryClass) {
    const Value m = Value::matrix_rows(3, 2, {1, 2, 3, 4, 5, 6});
    // Out of order and with a repeat, so the selection must neither sort nor merge the rows.
    const std::vector<std::size_t> rows{2, 0, 0};
    const Value r = select_rows(m, rows);
    EXPECT_TRUE(r.identical(Value::matrix_rows(3, 2, {5, 6, 1, 2, 1, 2})));

    Value cells = Value::cell_col({Value::scalar(1), Value::text("b"), Value::scalar(3)});
    const std::vector<std::size_t> two{2};
    EXPECT_EQ(select_rows(cells, two).cell_at(0).scalar_value(), 3);

    Value s = Value::struct_array(Dims(3, 1), {"k"});
    for (std::size_t i = 0; i < 3; ++i) s.set_field("k", Value::scalar(double(i)), i);
    EXPECT_EQ(select_rows(s, rows).field("k", 0).scalar_value(), 2);

    Value chars = Value::text("xyz");
    EXPECT_EQ(select_cols(chars, std::vector<std::size_t>{2, 0}).to_string(), "zx");

    // dst shares storage with m until assign_rows writes, so m is checked afterwards to be
    // untouched.
    Value dst = m;
    assign_rows(dst, std::vector<std::size_t>{1}, Value::row({7, 8}));
    EXPECT_TRUE(dst.identical(Value::matrix_rows(3, 2, {1, 2, 7, 8, 5, 6})));
    EXPECT_TRUE(m.identical(Value::matrix_rows(3, 2, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(identifier_of([&] { assign_rows(dst, std::vector<std::size_t>{1}, Value::row({7})); }), ids::dims);
    EXPECT_EQ(identifier_of([&] { (void)select_rows(m, std::vector<std::size_t>{3}); }), ids::index);

    // Selecting no rows keeps the column count: 4x2 becomes 0x2.
    const Value none = select_rows(Value::zeros(4, 2), {});
    EXPECT_EQ(none.dims().to_string(), "[0,2]");
}

TEST(Ops, ConcatenationSkipsTheEmptyAndChecksShapes) {
    // The default 0x0 value is skipped although its column count differs from 2; a plain shape
    // check would refuse it.
    const Value v = vertcat({Value::row({1, 2}), Value(), Value::row({3, 4})});
    EXPECT_TRUE(v.identical(Value::matrix_rows(2, 2, {1, 2, 3, 4})));
    const Value h = horzcat({Value::text("ab"), Value::text("c")});
    EXPECT_EQ(h.to_string(), "abc");
    EXPECT_EQ(identifier_of([&] { (void)vertcat({Value::row({1, 2}), Value::row({1})}); }), ids::dims);
    EXPECT_EQ(identifier_of([&] { (void)vertcat({Value::row({1}), Value::text("a")}); }), ids::klass);
    const Value nanrow = vertcat({Value::matrix_rows(1, 2, {0, 0}), Value::row({kNaN, kNaN})});
    EXPECT_TRUE(std::isnan(nanrow.view<double>()(1, 0)));
    const Value z = vertcat({Value::zeros(0, 2), Value::row({1, 2})});
    EXPECT_EQ(z.dims().to_string(), "[1,2]");
    // A complex part makes the result complex; real parts contribute zero imaginary parts.
    const Value c = horzcat({Value::row({1, 2}), Value::complex_scalar(3, 4)});
    ASSERT_TRUE(c.is_complex());
    EXPECT_EQ(std::vector<double>(c.view<double>().begin(), c.view<double>().end()), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(std::vector<double>(c.imag_view<double>().begin(), c.imag_view<double>().end()),
              (std::vector<double>{0, 0, 4}));
    // Stacking has to interleave the parts column by column: the result is stored as 1, 3, 5, 2,
    // 4, 6.
    const Value m = vertcat({Value::matrix_rows(1, 2, {1, 2}), Value::matrix_rows(2, 2, {3, 4, 5, 6})});
    EXPECT_TRUE(m.identical(Value::matrix_rows(3, 2, {1, 2, 3, 4, 5, 6})));
}

TEST(Ops, TransposeAndReshape) {
    const Value m = Value::matrix_rows(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(transpose(m).identical(Value::matrix_rows(3, 2, {1, 4, 2, 5, 3, 6})));
    // Reshaping keeps the storage order 1, 4, 2, 5, 3, 6, so element 1 is still 4. The 4x2 shape
    // needs 8 elements where 6 exist.
    EXPECT_EQ(reshape(m, Dims(3, 2)).view<double>()[1], 4);
    EXPECT_EQ(identifier_of([&] { (void)reshape(m, Dims(4, 2)); }), ids::dims);
}

TEST(Ops, IntegerConversionRoundsHalfAwayAndSaturates) {
    struct Case { double in; int i8; int u8; };
    // Columns are input, int8 and uint8 result. A tie moves away from zero, then the range is
    // applied: -128.5 rounds to -129 and is held at -128, 254.5 becomes 255 for uint8, and NaN
    // gives 0.
    const Case cases[] = {{-128.5, -128, 0}, {130, 127, 130}, {kNaN, 0, 0},   {2.5, 3, 3},
                          {-2.5, -3, 0},     {300, 127, 255}, {-0.4, 0, 0},  {254.5, 127, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(saturate_int8(c.in), c.i8) << c.in;
        EXPECT_EQ(saturate_uint8(c.in), c.u8) << c.in;
    }
    // Both parts are converted by the same rule, so the imaginary -2.5 becomes -3 and the result
    // stays complex.
    Value z = Value::complex_scalar(1.6, -2.5);
    const Value i8 = to_int8(z);
    EXPECT_TRUE(i8.is_complex());
    EXPECT_EQ(i8.imag_view<std::int8_t>()[0], -3);
}

// The limit is inclusive on the one-based side: 3 of 3 becomes index 2, while 4, a fraction or NaN
// raises an index error.
TEST(Ops, PositionsAreOneBasedAndChecked) {
    EXPECT_EQ(positions_from_value(Value::row({3, 1}), 3), (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(identifier_of([&] { positions_from_value(Value::row({4}), 3); }), ids::index);
    EXPECT_EQ(identifier_of([&] { positions_from_value(Value::row({1.5}), 3); }), ids::index);
    EXPECT_EQ(identifier_of([&] { positions_from_value(Value::row({kNaN}), 3); }), ids::index);
}

}  // namespace
}  // namespace halqon::runtime
