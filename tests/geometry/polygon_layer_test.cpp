#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/inpolygon_safe.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/polybool_safe.hpp"
#include "geometry/reducem_safe.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::M;
using testing::SameMatrix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool cw(const Value& xy) {
    const auto r = testing::rows_of(xy);
    std::vector<double> x, y;
    for (const auto& row : r) {
        x.push_back(row[0]);
        y.push_back(row[1]);
    }
    return ispolycw(std::span<const double>(x), std::span<const double>(y));
}

TEST(Ispolycw, Cases) {
    const std::pair<Value, bool> cases[] = {
        {M(3, {0, 0, 0, 1, 1, 1}), true},
        {M(3, {0, 0, 1, 0, 0, 1}), false},
        {M(3, {0, 0, 5, 0, 10, 0}), true},  // collinear: zero area counts as clockwise
        {M(1, {3, 4}), true},
        {M(2, {0, 0, 1, 1}), true},
        {Value::zeros(0, 2), true},
        {M(5, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}), false},       // closed, counterclockwise
        {M(5, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}), true},        // closed, clockwise
        {M(4, {0, 0, 1, 1, 1, 0, 0, 1}), false},             // bow tie: the extreme turn decides
        {M(5, {0, 0, 0, 0, 0, 1, 1, 1, 1, 0}), true},        // a repeated vertex is ignored
        {M(6, {0, 0, 2, 0, 2, 2, 0, 0, 1, 3, -0.0, 0}), false},  // extreme vertex not unique: signed area decides
        // A NaN away from the extreme vertex leaves the turn there to decide.
        {M(5, {0, 0, 0, 1, 1, 1, 2, kNaN, 1, 0}), true},
        {M(5, {0, 0, 1, 0, 2, kNaN, 1, 1, 0, 1}), false},
        // The extreme vertex after rows of smaller y but larger x.
        {M(5, {2, 0, 1, 0, 1, 2, 0, 1, 1, 1}), false},
        {M(5, {2, 0, 1, 1, 0, 1, 1, 2, 1, 0}), true},
    };
    for (const auto& [xy, expected] : cases) EXPECT_EQ(cw(xy), expected) << runtime::Dims(xy.dims()).to_string();
    // Any numeric class, through the value form.
    const Value xi = Value::from_vector<std::int32_t>(Dims(3, 1), {0, 0, 1});
    const Value yi = Value::from_vector<std::int32_t>(Dims(3, 1), {0, 1, 1});
    EXPECT_TRUE(ispolycw(xi, yi));
}

TEST(Poly2cwSafe, OrientsEveryContour) {
    EXPECT_TRUE(SameMatrix(poly2cw_safe(M(5, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0})), 5, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(poly2cw_safe(Value()).dims(), Dims(0, 2));
    EXPECT_EQ(poly2cw_safe(Value::zeros(0, 5)).dims(), Dims(0, 2));
    // An outer contour and a counterclockwise hole both come back clockwise, the separator in place.
    const Value list = M(9, {0, 0, 0, 10, 10, 10, 10, 0, kNaN, kNaN, 2, 2, 4, 2, 4, 4, 2, 4});
    EXPECT_TRUE(SameMatrix(poly2cw_safe(list), 9, {0, 0, 0, 10, 10, 10, 10, 0, kNaN, kNaN, 2, 4, 4, 4, 4, 2, 2, 2}));
    // Only columns 1 and 2 come back.
    EXPECT_EQ(poly2cw_safe(M(3, {0, 0, 7, 0, 1, 7, 1, 1, 7})).dims(), Dims(3, 2));
    EXPECT_EQ(testing::error_id([] { poly2cw_safe(M(3, {0, 0, kNaN, 1, 1, 1})); }), "poly2cw_safe02:system");
}

const Value kSquare = M(5, {0, 0, 0, 2, 2, 2, 2, 0, 0, 0});

TEST(PolyboolSafe, EmptyOperandsPassThrough) {
    const Value amp = Value::text("&"), bar = Value::text("|"), minus = Value::text("-");
    EXPECT_EQ(polybool_safe(amp, kSquare, Value::zeros(0, 2)).dims(), Dims(0, 2));
    EXPECT_EQ(polybool_safe(amp, Value(), kSquare).dims(), Dims(0, 2));
    EXPECT_EQ(polybool_safe(bar, Value(), Value()).dims(), Dims(0, 0));  // the second operand, unchanged
    EXPECT_TRUE(polybool_safe(bar, Value::zeros(0, 2), kSquare).identical(kSquare));
    EXPECT_TRUE(polybool_safe(bar, kSquare, Value()).identical(kSquare));
    EXPECT_TRUE(polybool_safe(minus, kSquare, Value()).identical(kSquare));  // still closed
    EXPECT_EQ(polybool_safe(minus, Value::zeros(0, 2), kSquare).dims(), Dims(0, 2));
}

TEST(PolyboolSafe, ClippedResultsInCanonicalForm) {
    const Value b = M(4, {1, 1, 1, 3, 3, 3, 3, 1});
    // Union of two overlapping clockwise squares: one clockwise contour without closing row.
    const Value u = polybool_safe(Value::text("|"), kSquare, b);
    EXPECT_EQ(testing::canonical_list(u), std::vector<std::string>{"0,0;0,2;1,2;1,3;3,3;3,1;2,1;2,0;"});
    EXPECT_TRUE(cw(u));
    // Intersection and difference.
    EXPECT_EQ(testing::canonical_list(polybool_safe(Value::text("&"), kSquare, b)),
              std::vector<std::string>{"1,1;1,2;2,2;2,1;"});
    EXPECT_EQ(testing::canonical_list(polybool_safe(Value::text("-"), kSquare, b)),
              std::vector<std::string>{"0,0;0,2;1,2;1,1;2,1;2,0;"});
    // Disjoint squares do not intersect.
    EXPECT_EQ(polybool_safe(Value::text("&"), kSquare, M(4, {5, 5, 5, 6, 6, 6, 6, 5})).dims(), Dims(0, 2));

    // A union that encloses an area: the outer contour clockwise, then after one
    // NaN row the hole counterclockwise.
    const Value ring_parts = M(4, {0, 0, 0, 10, 1, 10, 1, 0});
    Value frame = polybool_safe(Value::text("|"), ring_parts, M(4, {0, 9, 0, 10, 10, 10, 10, 9}));
    frame = polybool_safe(Value::text("|"), frame, M(4, {9, 0, 9, 10, 10, 10, 10, 0}));
    frame = polybool_safe(Value::text("|"), frame, M(4, {0, 0, 0, 1, 10, 1, 10, 0}));
    const auto contours = testing::contours_of(frame);
    ASSERT_EQ(contours.size(), 2u);
    std::size_t nan_rows = 0;
    for (double x : frame.view<double>().span().subspan(0, frame.rows())) nan_rows += std::isnan(x);
    EXPECT_EQ(nan_rows, 1u);
    std::vector<double> areas{testing::ring_signed_area(contours[0]), testing::ring_signed_area(contours[1])};
    std::sort(areas.begin(), areas.end());
    EXPECT_DOUBLE_EQ(areas[0], -100);  // the outer contour, clockwise
    EXPECT_DOUBLE_EQ(areas[1], 64);    // the hole, counterclockwise
    // Point membership: the middle is outside the region, the ring inside.
    EXPECT_TRUE(SameMatrix(inpolygon_safe(M(2, {5, 5, 0.5, 5}), frame, Value::scalar(1)), 2, {0, 1}));
}

TEST(PolyboolSafe, HolesAreThoseOfTheOperandsOrientation) {
    // A counterclockwise contour inside a clockwise one is a hole of the operand.
    const Value with_hole = M(9, {0, 0, 0, 10, 10, 10, 10, 0, kNaN, kNaN, 3, 3, 7, 3, 7, 7, 3, 7});
    const Value r = polybool_safe(Value::text("&"), with_hole, M(4, {0, 0, 0, 10, 10, 10, 10, 0}));
    const auto contours = testing::contours_of(r);
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_DOUBLE_EQ(testing::ring_signed_area(contours[0]) + testing::ring_signed_area(contours[1]), -84);
}

TEST(PolyboolSafe, UnionOfManyIsTheFoldOfUnions) {
    // Operands with holes, a self-crossing bow tie (read even-odd), a
    // counterclockwise square (a hole of its own operand) and empty ones.
    const Value with_hole = M(9, {0, 0, 0, 10, 10, 10, 10, 0, kNaN, kNaN, 3, 3, 7, 3, 7, 7, 3, 7});
    const std::vector<Value> operands{Value::zeros(0, 2),
                                      with_hole,
                                      M(4, {4, 4, 6, 6, 6, 4, 4, 6}),
                                      M(4, {8, 8, 8, 12, 12, 12, 12, 8}),
                                      M(4, {20, 0, 21, 0, 21, 1, 20, 1}),
                                      Value::zeros(0, 2)};
    Value fold = Value::zeros(0, 2);
    for (const Value& o : operands) fold = polybool_safe(Value::text("|"), fold, o);
    const Value all = polybool_union_all(operands);
    EXPECT_EQ(testing::canonical_list(all), testing::canonical_list(fold));
    // The outline, its hole, the two triangles of the bow tie, the far square.
    EXPECT_EQ(testing::contours_of(all).size(), 5u);

    // One non-empty operand passes unchanged, as the first union of a fold does; none gives zeros(0, 2).
    const Value open_hexagon = M(6, {0, -1, -1, 0, 0, 1, 10, 1, 11, 0, 10, -1});
    EXPECT_TRUE(SameMatrix(polybool_union_all(std::vector<Value>{Value::zeros(0, 2), open_hexagon}), 6,
                           {0, -1, -1, 0, 0, 1, 10, 1, 11, 0, 10, -1}));
    EXPECT_EQ(polybool_union_all({}).dims(), Dims(0, 2));
    EXPECT_EQ(testing::error_id([] {
                  polybool_union_all(std::vector<Value>{kSquare, M(3, {0, 0, kNaN, 1, 1, 1})});
              }),
              "polybool_safe02:system");
}

TEST(PolyboolSafe, Refusals) {
    for (const Value& op : {Value::text("x"), Value::text("&&"), Value::scalar(1), Value::text("")}) {
        EXPECT_EQ(testing::error_id([&] { polybool_safe(op, kSquare, kSquare); }), "perimeter_get_ap_plan_impl03:system");
    }
    EXPECT_EQ(testing::error_message([&] { polybool_safe(Value::text("x"), kSquare, kSquare); }),
              "Unexpected operator: expected &, | or -; observed char[1,1] = 'x'");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(testing::error_id([&] { polybool_safe(Value::text("|"), kSquare, M(3, {0, 0, 1, inf, 1, 0})); }),
              "polybool_safe02:system");
    EXPECT_EQ(testing::error_id([&] { polybool_safe(Value::text("|"), M(4, {0, 0, 1, kNaN, 1, 1, 1, 0}), kSquare); }),
              "polybool_safe02:system");
}

TEST(ReducemSafe, Cases) {
    const Value chain = M(5, {0, 0, 1, 0.1, 2, 0, 3, 0.1, 4, 0});
    // Simplified to its two ends: the input comes back unchanged.
    EXPECT_TRUE(reducem_safe(chain, Value(), Value::scalar(1)).identical(chain));
    EXPECT_TRUE(SameMatrix(reducem_safe(chain, Value(), Value::scalar(0.05)), 5, {0, 0, 1, 0.1, 2, 0, 3, 0.1, 4, 0}, 1e-12));
    const Value closed_square = M(5, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0});
    EXPECT_TRUE(SameMatrix(reducem_safe(closed_square, Value(), Value::scalar(1)), 5, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0},
                           1e-12));
    // Both halves of a closed sliver reduce to two rows: dropped, and the input returns.
    const Value sliver = M(4, {0, 0, 5, 0.1, 10, 0, 0, 0});
    EXPECT_TRUE(reducem_safe(sliver, Value(), Value::scalar(1)).identical(sliver));
    // The clamp reaches the simplified list and an input returned unchanged alike.
    EXPECT_TRUE(SameMatrix(reducem_safe(M(3, {-0.5, 25, 5, 5, 9, 1}), Value::row({10, 20})), 3, {0, 20, 5, 5, 9, 1}, 1e-12));
    EXPECT_TRUE(SameMatrix(reducem_safe(M(2, {-0.5, 25, 11, 5}), Value::row({10, 20})), 2, {0, 20, 10, 5}));
    EXPECT_EQ(reducem_safe(Value::empty_of(ClassId::Double, Dims(0, 7))).dims(), Dims(0, 7));
    // The default tolerance is 1.
    EXPECT_TRUE(reducem_safe(M(3, {0, 0, 5, 0.9, 10, 0})).identical(M(3, {0, 0, 5, 0.9, 10, 0})));
    EXPECT_EQ(reducem_safe(M(4, {0, 0, 5, 0.9, 10, 0, 20, 5}), Value(), Value()).rows(), 3u);
}

TEST(ReducemSafe, SeparatorsStaySingleAndDroppedContoursTakeOne) {
    // A kept contour, a dropped sliver, a kept contour.
    const Value list = M(15, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0, kNaN, kNaN, 0, 0, 5, 0.1, 10, 0, 0, 0, kNaN, kNaN, 20, 0,
                              20, 10, 30, 10, 30, 0});
    const Value r = reducem_safe(list, Value(), Value::scalar(1));
    EXPECT_TRUE(SameMatrix(r, 10, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0, kNaN, kNaN, 20, 0, 20, 10, 30, 10, 30, 0}, 1e-12));
    // A leading separator stays.
    const Value lead = M(4, {kNaN, kNaN, 0, 0, 5, 3, 10, 0});
    EXPECT_TRUE(SameMatrix(reducem_safe(lead, Value(), Value::scalar(1)), 4, {kNaN, kNaN, 0, 0, 5, 3, 10, 0}, 1e-12));
}

// The in-place simplification, which recognises small closed loops that drop
// without simplifying them, agrees with the value form on loops near the
// tolerance, with repeated rows, with halves that collapse to one point, and
// with a clamp to a frame that cuts through them.
TEST(ReducemSafe, InPlaceFormAgreesWithTheValueForm) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    detail::ReduceScratch scratch;
    detail::XY out;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t n = 3 + rng() % (trial % 5 == 0 ? 40 : 9);
        const double spread = trial % 3 == 0 ? 0.4 : trial % 3 == 1 ? 0.75 : 2.0;
        std::vector<double> x(n), y(n);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            x[k] = 5 + spread * unit(rng);
            y[k] = 7 + spread * unit(rng);
            if (k > 0 && rng() % 4 == 0) {
                x[k] = x[k - 1];
                y[k] = y[k - 1];
            }
        }
        if (trial % 50 == 0) std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n / 2), x[0]);
        if (trial % 50 == 0) std::fill(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n / 2), y[0]);
        x[n - 1] = x[0];
        y[n - 1] = y[0];
        std::vector<double> d(x);
        d.insert(d.end(), y.begin(), y.end());
        const Value loop = Value::from_vector<double>(Dims(n, 2), d);
        detail::reducem_into(x, y, nullptr, 1.0, out, scratch);
        ASSERT_TRUE(detail::xy_to_value(out).identical(reducem_safe(loop, Value(), Value::scalar(1)))) << trial;
        const double frame[2] = {5.5, 7.5};
        detail::reducem_into(x, y, frame, 1.0, out, scratch);
        ASSERT_TRUE(detail::xy_to_value(out).identical(reducem_safe(loop, Value::row({5.5, 7.5}), Value::scalar(1))))
            << trial;
    }
}

TEST(ReducemSafe, ClampIsFminOfFmax) {
    // Every vertex v becomes fmin(fmax(v, 0), size), sizes of zero, less or NaN
    // included (the sign of a zero result is the compiler's choice); separator rows
    // stay NaN. Single points between separators are kept
    // as they are, so the list is the same with and without the clamp but for it.
    std::vector<double> col;
    for (const double v : {-3.0, -0.0, 0.0, 2.0, 7.0, 25.0}) {
        if (!col.empty()) col.push_back(kNaN);
        col.push_back(v);
    }
    const std::size_t n = col.size();
    std::vector<double> d(col);
    d.insert(d.end(), col.rbegin(), col.rend());
    const Value list = Value::from_vector<double>(Dims(n, 2), d);
    const Value plain = reducem_safe(list);
    ASSERT_EQ(plain.rows(), n);
    for (const double w : {10.0, 2.0, 0.0, -0.0, -4.0, kNaN})
        for (const double h : {10.0, 0.0, -0.0, kNaN}) {
            const Value r = reducem_safe(list, Value::row({w, h}));
            ASSERT_EQ(r.rows(), n);
            for (std::size_t i = 0; i < 2 * n; ++i) {
                const double u = plain.number_at(i), top = i < n ? w : h;
                const double want = std::isnan(u) ? u : std::fmin(std::fmax(u, 0.0), top);
                const double got = r.number_at(i);
                EXPECT_TRUE((std::isnan(got) && std::isnan(want)) || got == want)
                    << u << " in [0, " << top << "]: " << got;
            }
        }
}
}  // namespace
}  // namespace halqon::geometry
