#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "geometry/polygon_validate.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::error_id;
using testing::InputChecking;
using testing::M;
using testing::SameMatrix;

TEST(PolygonXyFtValidate, ClosesOrientsAndTellsRectangles) {
    auto r = polygon_xy_ft_validate(M(3, {0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(SameMatrix(r.polygon_xy_ft, 4, {0, 0, 0, 1, 1, 1, 0, 0}));
    EXPECT_FALSE(r.is_rectangle.number_at(0));
    EXPECT_TRUE(r.is_rectangle.is_logical());

    for (const Value& square : {M(4, {0, 0, 1, 0, 1, 1, 0, 1}), M(5, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0})}) {
        r = polygon_xy_ft_validate(square);
        EXPECT_TRUE(SameMatrix(r.polygon_xy_ft, 5, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}));
        EXPECT_TRUE(r.is_rectangle.number_at(0));
    }
    // A rectangle whose first edge is horizontal.
    EXPECT_TRUE(polygon_xy_ft_validate(M(4, {0, 1, 2, 1, 2, 0, 0, 0})).is_rectangle.number_at(0));
    r = polygon_xy_ft_validate(M(4, {0, 1, 1, 2, 2, 1, 1, 0}));
    EXPECT_EQ(r.polygon_xy_ft.rows(), 5u);
    EXPECT_FALSE(r.is_rectangle.number_at(0));

    // Three distinct collinear vertices: zero area counts as clockwise, order kept.
    r = polygon_xy_ft_validate(M(3, {0, 0, 5, 0, 10, 0}));
    EXPECT_TRUE(SameMatrix(r.polygon_xy_ft, 4, {0, 0, 5, 0, 10, 0, 0, 0}));
    // Other numeric classes come back as doubles.
    const Value ints = Value::from_vector<std::int32_t>(Dims(3, 2), {0, 0, 1, 0, 1, 1});
    EXPECT_TRUE(SameMatrix(polygon_xy_ft_validate(ints).polygon_xy_ft, 4, {0, 0, 0, 1, 1, 1, 0, 0}));
}

TEST(PolygonXyFtValidate, Checks) {
    const char* id = "polygon_get_ap_plan_impl03:system";
    const Value bad[] = {
        M(3, {0, 0, 1, 0, 0, 0}),        // closed, two distinct vertices: fails the second check
        M(4, {0, 0, 1, 0, 1, 1, 1, 0}),  // open with its last vertex repeated: fails after closing
        M(2, {0, 0, 1, 0}),              // too few rows
        M(3, {0, 0, 0, 1, 1, 1, 0, 1, 1}),
        M(4, {0, 0, 1, 1, 1, 1, 2, 0}),  // a repeated vertex in the middle
        Value::text("abc"),
        Value::zeros(ClassId::Logical, Dims(3, 2)),
        Value(),
    };
    for (const Value& p : bad) EXPECT_EQ(error_id([&] { polygon_xy_ft_validate(p); }), id) << p.dims().to_string();
    EXPECT_EQ(testing::error_message([] { polygon_xy_ft_validate(M(3, {0, 0, 1, 0, 0, 0})); }),
              "Unexpected polygon_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed double[3,2]");
    EXPECT_EQ(testing::error_message([] { polygon_xy_ft_validate(M(1, {0, 0})); }),
              "Unexpected polygon_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed double[1,2] = [0  0]");
}

TEST(PolygonXyFtValidate, WithoutInputChecking) {
    InputChecking off(false);
    EXPECT_TRUE(SameMatrix(polygon_xy_ft_validate(M(2, {0, 0, 1, 0})).polygon_xy_ft, 3, {0, 0, 1, 0, 0, 0}));
    EXPECT_NE(error_id([] { polygon_xy_ft_validate(Value()); }), "(no error)");
}

TEST(PolylineXyFtValidate, OrientsAndChecks) {
    EXPECT_TRUE(SameMatrix(polyline_xy_ft_validate(M(3, {0, 0, 10, 0, 10, 10})), 3, {10, 10, 10, 0, 0, 0}));
    EXPECT_TRUE(SameMatrix(polyline_xy_ft_validate(M(3, {0, 0, 0, 10, 10, 10})), 3, {0, 0, 0, 10, 10, 10}));
    EXPECT_TRUE(SameMatrix(polyline_xy_ft_validate(M(3, {0, 0, 5, 0, 10, 0})), 3, {0, 0, 5, 0, 10, 0}));
    EXPECT_EQ(polyline_xy_ft_validate(Value()).dims(), Dims(0, 2));
    EXPECT_EQ(polyline_xy_ft_validate(Value::empty_of(ClassId::Char, Dims(1, 0))).dims(), Dims(0, 2));
    for (const Value& bad : {M(2, {0, 0, 1, 1, 2, 2}), Value::text("ab"), Value::cell(1, 2)}) {
        EXPECT_EQ(error_id([&] { polyline_xy_ft_validate(bad); }), "polyline_xy_ft_validate03:system");
    }
    EXPECT_EQ(testing::error_message([] { polyline_xy_ft_validate(Value::text("ab")); }),
              "Unexpected polyline_xy_ft: expected Nx2 numeric; observed char[1,2] = 'ab'");
    InputChecking off(false);
    EXPECT_EQ(polyline_xy_ft_validate(Value()).dims(), Dims(0, 2));
}

TEST(PolygonValidateImpl, SimplicityAndFailuresAsAnswers) {
    auto r = polygon_validate_impl(M(4, {0, 0, 1, 1, 1, 0, 0, 1}));  // bow tie
    EXPECT_TRUE(SameMatrix(r.polygon_xy_ft, 5, {0, 0, 0, 1, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(r.is_valid_polygon.number_at(0), 0);

    const std::pair<Value, double> cases[] = {
        {M(4, {0, 0, 0, 5, 5, 5, 5, 0}), 1},                            // a square
        {M(3, {0, 0, 5, 0, 10, 0}), 1},                                 // collinear triangle: no pair to test
        {M(5, {0, 0, 0, 10, 10, 10, 5, 5, 10, 0}), 1},                  // concave
        {M(5, {0, 0, 0, 10, 10, 10, 5, 0, 5, 10}), 0},                  // a vertex on a non-adjacent edge
        {M(6, {0, 0, 0, 4, 2, 4, 2, 2, 0, 2, 3, 0}), 0},                // touches at a vertex
        {M(8, {0, 0, 0, 10, 2, 10, 2, 1, 3, 1, 3, 10, 5, 10, 5, 0}), 1},  // comb, no touching
    };
    for (const auto& [p, valid] : cases) EXPECT_EQ(polygon_validate_impl(p).is_valid_polygon.number_at(0), valid);

    r = polygon_validate_impl(M(2, {0, 0, 1, 0}));
    EXPECT_EQ(r.polygon_xy_ft.dims(), Dims(0, 0));
    EXPECT_EQ(r.is_valid_polygon.number_at(0), 0);
    EXPECT_TRUE(r.is_valid_polygon.is_double());
    {
        InputChecking off(false);
        r = polygon_validate_impl(M(2, {0, 0, 1, 0}));
        EXPECT_TRUE(SameMatrix(r.polygon_xy_ft, 3, {0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(r.is_valid_polygon.number_at(0), 1);
        EXPECT_EQ(polygon_validate_impl(Value()).is_valid_polygon.number_at(0), 0);
    }
}

TEST(PolygonValidateImpl, LargePolygonsStayFast) {
    // A many-vertex star: every pair of its edges is non-adjacent but few boxes meet.
    const std::size_t n = 20000;
    std::vector<double> d(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = -2 * 3.141592653589793 * static_cast<double>(k) / static_cast<double>(n);
        const double r = (k % 2) ? 1000 : 990;
        d[k] = r * std::cos(a);
        d[k + n] = r * std::sin(a);
    }
    EXPECT_EQ(polygon_validate_impl(Value::from_vector<double>(Dims(n, 2), d)).is_valid_polygon.number_at(0), 1);
    // The same with one vertex pulled across the ring.
    d[n / 2] = 1005;
    d[n / 2 + n] = 0.05;
    EXPECT_EQ(polygon_validate_impl(Value::from_vector<double>(Dims(n, 2), d)).is_valid_polygon.number_at(0), 0);
}

// The pair loop exactly as stated, on the validated polygon.
double simple_by_pairs(const Value& p) {
    const std::size_t n = p.rows();
    // sign of NaN is NaN, which differs from every sign.
    auto sign = [](double v) { return std::isnan(v) ? v : (v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0)); };
    for (std::size_t i = 1; i + 3 <= n; ++i) {
        for (std::size_t j = i + 2; j <= n - 1; ++j) {
            if (i == 1 && j == n - 1) continue;
            const AngleIsValid a11 = get_angle_is_valid(p, i, i + 1, j), a12 = get_angle_is_valid(p, i, i + 1, j + 1);
            const AngleIsValid a21 = get_angle_is_valid(p, j, j + 1, i), a22 = get_angle_is_valid(p, j, j + 1, i + 1);
            if (!a11.is_valid_polygon || !a12.is_valid_polygon || !a21.is_valid_polygon || !a22.is_valid_polygon) return 0;
            if (sign(a12.angle_pt) != sign(a11.angle_pt) && sign(a22.angle_pt) != sign(a21.angle_pt)) return 0;
        }
    }
    return 1;
}

TEST(PolygonValidateImpl, AgreesWithThePairLoop) {
    // Small integer grids make many touching and collinear edges.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 4), count(3, 9);
    int simple = 0, tested = 0;
    for (int t = 0; t < 3000; ++t) {
        const int n = count(rng);
        std::vector<double> d(2 * n);
        for (double& v : d) v = coord(rng);
        const auto r = polygon_validate_impl(Value::from_vector<double>(Dims(n, 2), d));
        if (r.polygon_xy_ft.empty()) continue;
        ++tested;
        simple += r.is_valid_polygon.number_at(0) == 1;
        ASSERT_EQ(r.is_valid_polygon.number_at(0), simple_by_pairs(r.polygon_xy_ft)) << t;
    }
    EXPECT_GT(tested, 1000);
    EXPECT_GT(simple, 100);
}

TEST(PolygonValidateImpl, AgreesWithThePairLoopAtNonFiniteVertices) {
    // With checking off any vertex may be NaN or infinite; such edges are tested
    // against every other edge.
    InputChecking off(false);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 4), count(4, 9), pick(0, 17);
    const double special[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (int t = 0; t < 2000; ++t) {
        const int n = count(rng);
        std::vector<double> d(2 * n);
        for (double& v : d) {
            const int k = pick(rng);
            v = k < 3 ? special[k] : coord(rng);
        }
        const auto r = polygon_validate_impl(Value::from_vector<double>(Dims(n, 2), d));
        if (r.polygon_xy_ft.empty()) continue;
        ASSERT_EQ(r.is_valid_polygon.number_at(0), simple_by_pairs(r.polygon_xy_ft)) << t;
    }
}

// A closed serpentine of 4 m + 2 vertices: m teeth `length` long, one above the
// other, and a return edge beside them, so that every tooth overlaps every other
// along x; transposed, along y.
Value serpentine(std::size_t m, double length, bool transposed) {
    std::vector<double> x, y;
    for (std::size_t i = 0; i < m; ++i) {
        const double y0 = 2.0 * static_cast<double>(i);
        for (const auto& [px, py] : {std::pair{0.0, y0}, {length, y0}, {length, y0 + 1}, {0.0, y0 + 1}}) {
            x.push_back(px);
            y.push_back(py);
        }
    }
    x.push_back(-1);
    y.push_back(2.0 * static_cast<double>(m) - 1);
    x.push_back(-1);
    y.push_back(0);
    if (transposed) std::swap(x, y);
    std::vector<double> d(x);
    d.insert(d.end(), y.begin(), y.end());
    return Value::from_vector<double>(Dims(x.size(), 2), d);
}

TEST(PolygonValidateImpl, SerpentinesAgreeWithThePairLoop) {
    for (const bool transposed : {false, true}) {
        const Value s = serpentine(40, 100, transposed);
        const auto r = polygon_validate_impl(s);
        EXPECT_EQ(r.is_valid_polygon.number_at(0), 1) << transposed;
        EXPECT_EQ(simple_by_pairs(r.polygon_xy_ft), 1) << transposed;
        // A corner of a tooth moved onto the next tooth touches it; moved beyond, it crosses.
        for (const double shift : {1.0, 1.5}) {
            Value bent = s;
            const std::size_t row = 4 * 20 + 2;  // the far upper corner of tooth 21
            auto v = bent.mutable_view<double>();
            v(row, transposed ? 1 : 0) -= 10;
            v(row, transposed ? 0 : 1) += shift;
            const auto b = polygon_validate_impl(bent);
            ASSERT_EQ(b.polygon_xy_ft.rows(), s.rows() + 1);  // validated: closed
            EXPECT_EQ(b.is_valid_polygon.number_at(0), 0) << transposed << " " << shift;
            EXPECT_EQ(simple_by_pairs(b.polygon_xy_ft), 0) << transposed << " " << shift;
        }
    }
}

TEST(PolygonValidateImpl, FullSizeSerpentines) {
    // 40,002 vertices whose edges all overlap along one axis.
    for (const bool transposed : {false, true}) {
        const Value s = serpentine(10000, 1000, transposed);
        EXPECT_EQ(polygon_validate_impl(s).is_valid_polygon.number_at(0), 1) << transposed;
        Value bent = s;
        auto v = bent.mutable_view<double>();
        v(4 * 5000 + 2, transposed ? 0 : 1) += 1.5;  // a far corner onto the next tooth and beyond
        EXPECT_EQ(polygon_validate_impl(bent).is_valid_polygon.number_at(0), 0) << transposed;
    }
}

TEST(GetAngleIsValid, CrossProductAndOnSegment) {
    const Value p = M(4, {0, 0, 4, 0, 2, 0, 2, 3});
    const AngleIsValid on = get_angle_is_valid(p, 1, 2, 3);
    EXPECT_EQ(on.angle_pt, 0);
    EXPECT_EQ(on.is_valid_polygon, 0);
    const AngleIsValid off = get_angle_is_valid(p, 1, 2, 4);
    EXPECT_EQ(off.angle_pt, (0 - 4) * (3 - 0) - (0 - 0) * (2 - 4));
    EXPECT_EQ(off.is_valid_polygon, 1);
}

}  // namespace
}  // namespace halqon::geometry
