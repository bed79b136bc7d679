/*
 * Checks number formatting, sorting, removal of duplicates and linear interpolation on small
 * tables worked out by hand, and compares sort_index with a simpler stable sort on random lists.
 * The index results are zero-based positions in the input, and equal values keep their input
 * order. NaN needs care throughout, because it compares unequal even to itself: the tests look for
 * it with isnan, through positions or by its bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/sort.hpp"

namespace halqon::runtime {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Format, DefaultNumberText) {
    const std::pair<double, const char*> cases[] = {{3, "3"},          {-90, "-90"},   {0.5, "0.5"},
                                                    {3.14159265, "3.1416"}, {-75.25, "-75.25"}, {kNaN, "NaN"},
                                                    {kInf, "Inf"},     {-kInf, "-Inf"}, {-0.0, "0"}};
    // Negative zero loses its sign in the text, and 3.14159265 is cut to four decimals.
    for (const auto& [x, text] : cases) EXPECT_EQ(num2str(x), text) << x;
    const std::vector<double> row{1, 2};
    EXPECT_EQ(num2str_row(row), "1  2");
    const std::vector<double> row2{10, 1};
    EXPECT_EQ(num2str_row(row2), "10   1");
}

TEST(Format, SprintfSpellsNonFiniteAndFallsBackForNonIntegers) {
    // Twenty significant digits show the double nearest to 0.1 and not the decimal number, so the
    // digits must not be shortened on the way.
    EXPECT_EQ(sprintf("%.20g", {0.1}), "0.10000000000000000555");
    EXPECT_EQ(sprintf("%.20g", {1e-5}), "1.0000000000000000818e-05");
    EXPECT_EQ(sprintf("%d|%s|%g", {kNaN, std::string("x"), -kInf}), "NaN|x|-Inf");
    // A value with a fraction under %d switches to exponent notation instead of being truncated to
    // 2.
    EXPECT_EQ(sprintf("%d", {2.5}), "2.500000e+00");
    EXPECT_EQ(sprintf("%d of %d", {7.0, 9LL}), "7 of 9");
    EXPECT_EQ(sprintf("100%%", {}), "100%");
}

TEST(Format, LocalTimeHasTheFixedLayout) {
    const std::string t = local_time_string();
    // An assertion, since the lines below index up to position 16.
    ASSERT_EQ(t.size(), 19u);
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[7], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[13], ':');
    EXPECT_EQ(t[16], ':');
    EXPECT_GT(now_datenum(), 7.3e5);
}

TEST(Sort, StableWithNaNLast) {
    const std::vector<double> x{3, kNaN, 1, 3, 2, kNaN};
    EXPECT_EQ(sort_index(x), (std::vector<std::size_t>{2, 4, 0, 3, 1, 5}));
    // Not the ascending order reversed: the two 3s stay as 0, 3 and the NaNs as 1, 5, where a
    // reversal would give 3, 0 and 5, 1.
    EXPECT_EQ(sort_index_descending(x), (std::vector<std::size_t>{1, 5, 0, 3, 4, 2}));
}

// The ascending order as it was computed before its keys were built once: a
// stable sort of positions compared through the values.
std::vector<std::size_t> plain_sort_index(const std::vector<double>& x) {
    std::vector<std::size_t> idx(x.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        const bool an = std::isnan(x[a]), bn = std::isnan(x[b]);
        // A NaN counts as greater than any number and as equal to another NaN. A bare < would make
        // NaN tie with all numbers, which is no valid ordering for stable_sort.
        if (an || bn) return !an && bn;
        return x[a] < x[b];
    });
    return idx;
}

TEST(Sort, KeyedOrderIsThePlainStableOrderOnRandomTables) {
    // The fixed seed gives the same lists in each run, so a failing round can be repeated from its
    // number.
    std::mt19937_64 rng(5);
    const double special[] = {0.0, -0.0, kNaN, -kNaN, kInf, -kInf, 5e-324, -5e-324, 1.7976931348623157e308,
                              -1.7976931348623157e308, 1.0, -1.0};
    // One round in ten has 500 to 5499 values, the others 0 to 599.
    for (int round = 0; round < 2000; ++round) {
        // Short and long lists: they take different ways.
        const std::size_t n = round % 10 == 0 ? 500 + rng() % 5000 : rng() % 600;
        std::vector<double> x(n);
        for (double& v : x) {
            // About a quarter of the values are special ones, a quarter are whole numbers from -3
            // to 3, and half are random bit patterns.
            switch (rng() % 4) {
                case 0: v = special[rng() % std::size(special)]; break;
                case 1: v = static_cast<double>(static_cast<int>(rng() % 7) - 3); break;  // many ties
                default: v = std::bit_cast<double>(rng());  // any bits, NaN payloads included
            }
        }
        ASSERT_EQ(sort_index(x), plain_sort_index(x)) << "round " << round;
    }
}

TEST(Sort, UniqueKeepsEachNaN) {
    const std::vector<double> x{2, kNaN, 1, 2, kNaN};
    const auto u = unique(x);
    ASSERT_EQ(u.values.size(), 4u);
    EXPECT_EQ(u.values[0], 1);
    EXPECT_EQ(u.values[1], 2);
    EXPECT_TRUE(std::isnan(u.values[2]) && std::isnan(u.values[3]));
    EXPECT_EQ(u.first[1], 0u);
    EXPECT_EQ(u.last[1], 3u);
    // Each input element names its place in values: both 2s map to 1, the single 1 maps to 0, and
    // the NaNs get places 2 and 3 of their own.
    EXPECT_EQ(u.inverse, (std::vector<std::size_t>{1, 2, 0, 1, 3}));
}

// The values alone are unique's values bit for bit: the first of 0 and -0 in
// the input stands for both, infinities sort at the ends, NaNs stay last.
TEST(Sort, UniqueValuesAsUnique) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::vector<double>& x : std::vector<std::vector<double>>{
             {}, {kNaN}, {2, kNaN, 1, 2, kNaN}, {-0.0, 3, 0.0, -inf, inf, 3}, {0.0, -0.0, kNaN, -0.0}}) {
        // The results are compared as bits below, since == would take 0 for -0 and would reject a
        // NaN that matches.
        const std::vector<double> want = unique(x).values, got = unique_values(x);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
    }
}

TEST(Sort, SortrowsAndUniqueRows) {
    const Value m = Value::matrix_rows(4, 2, {2, 1, 1, 5, 2, 0, 1, 5});
    // Columns count from 1 here and the minus sign means descending. The second column holds 1, 5,
    // 0, 5, so rows 1 and 3 tie at the front in input order, then come rows 0 and 2.
    const std::vector<int> by_second_desc{-2};
    EXPECT_EQ(sortrows_index(m.view<double>(), by_second_desc), (std::vector<std::size_t>{1, 3, 0, 2}));
    const auto u = unique_rows_sorted(m);
    EXPECT_TRUE(u.rows.identical(Value::matrix_rows(3, 2, {1, 5, 2, 0, 2, 1})));
    // The sorted distinct rows are (1,5), (2,0), (2,1), so input row 0, which is (2,1), maps to 2.
    EXPECT_EQ(u.inverse, (std::vector<std::size_t>{2, 0, 1, 0}));
}

}  // namespace
}  // namespace halqon::runtime

#include "runtime/interp.hpp"

namespace halqon::runtime {
namespace {

// Both end points belong to the range. At 2, halfway between the knots 1 and 3, the result is 10 +
// 0.5 * 20 = 20.
TEST(Interp1, LinearInsideNaNOutside) {
    const std::vector<double> x{0, 1, 3}, y{0, 10, 30};
    EXPECT_DOUBLE_EQ(interp1_linear(x, y, 0.5), 5);
    EXPECT_DOUBLE_EQ(interp1_linear(x, y, 2), 20);
    EXPECT_DOUBLE_EQ(interp1_linear(x, y, 3), 30);
    EXPECT_DOUBLE_EQ(interp1_linear(x, y, 0), 0);
    EXPECT_TRUE(std::isnan(interp1_linear(x, y, -0.1)));
    EXPECT_TRUE(std::isnan(interp1_linear(x, y, 3.1)));
}

}  // namespace
}  // namespace halqon::runtime
