#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/inpolygon_safe.hpp"
#include "geometry/ispolycw.hpp"
#include "planning/ap_provide_coverage.hpp"
#include "planning/coverage.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

std::vector<PointList> split_contours(const PointList& xy) {
    std::vector<PointList> out(1);
    for (PointXY p : xy) {
        if (is_separator(p)) {
            out.emplace_back();
        } else {
            out.back().push_back(p);
        }
    }
    return out;
}

bool clockwise(const PointList& c) {
    std::vector<double> x, y;
    for (PointXY p : c) {
        x.push_back(p.x);
        y.push_back(p.y);
    }
    return geometry::ispolycw(std::span<const double>(x), std::span<const double>(y));
}

bool inside(const PointList& c, PointXY p) {
    std::vector<double> x, y;
    for (PointXY q : c) {
        x.push_back(q.x);
        y.push_back(q.y);
    }
    return geometry::PointInPolygon(x, y).contains(p.x, p.y);
}

TEST(CoverageDiscs, TheUnitDiscAndUnions) {
    const double expected[16][2] = {{1, 0},           {0.92388, -0.38268}, {0.70711, -0.70711}, {0.38268, -0.92388},
                                    {0, -1},          {-0.38268, -0.92388}, {-0.70711, -0.70711}, {-0.92388, -0.38268},
                                    {-1, 0},          {-0.92388, 0.38268}, {-0.70711, 0.70711}, {-0.38268, 0.92388},
                                    {0, 1},           {0.38268, 0.92388},  {0.70711, 0.70711},  {0.92388, 0.38268}};
    const PointList disc = ap_get_coverage({0, 0}, 1);
    ASSERT_EQ(disc.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(disc[k].x, expected[k][0], 5e-6) << k;
        EXPECT_NEAR(disc[k].y, expected[k][1], 5e-6) << k;
    }
    EXPECT_EQ(disc[0], (PointXY{1, 0}));
    // Inside the polygon at 0.98 r in every direction, outside at r between corners.
    const PointList big = ap_get_coverage({10, 20}, 50);
    for (int k = 0; k < 16; ++k) {
        const double mid = (k + 0.5) * 6.283185307179586 / 16;
        EXPECT_FALSE(inside(big, {10 + 50 * std::cos(mid), 20 + 50 * std::sin(mid)}));
        EXPECT_TRUE(inside(big, {10 + 49 * std::cos(mid), 20 + 49 * std::sin(mid)}));
    }

    EXPECT_TRUE(ap_get_coverage_all({}, 5).empty());
    EXPECT_EQ(ap_get_coverage_all({{10, 20}}, 50), big);  // unchanged, no clipping
    // Two discs far apart: two clockwise contours and one separator row.
    const auto two = split_contours(ap_get_coverage_all({{0, 0}, {100, 0}}, 10));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(clockwise(two[0]) && clockwise(two[1]));
    // A ring of six discs leaves a hole in the middle.
    PointList ring;
    for (int k = 0; k < 6; ++k) ring.push_back({30 * std::cos(k * 1.0471975511965976), 30 * std::sin(k * 1.0471975511965976)});
    const auto parts = split_contours(ap_get_coverage_all(ring, 18));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NE(clockwise(parts[0]), clockwise(parts[1]));
    const PointList& hole = clockwise(parts[0]) ? parts[1] : parts[0];
    EXPECT_TRUE(inside(hole, {0, 0}));
}

TEST(CircleIntercept, TangentEqualYComplexAndVertical) {
    // Tangent: both crossings at the midpoint, real.
    CircleIntercept c = circle_get_intercept({0, 5}, {20, 5}, 10);
    EXPECT_TRUE(c.real);
    EXPECT_EQ(c.x1, std::complex<double>(10, 0));
    EXPECT_EQ(c.y1, std::complex<double>(5, 0));
    EXPECT_EQ(c.y2, std::complex<double>(5, 0));
    // Equal y: (x1 + a/2, y1 +- sqrt(r^2 - a^2/4)), the upper one first.
    c = circle_get_intercept({2, 1}, {8, 1}, 5);
    EXPECT_EQ(c.x1.real(), 5);
    EXPECT_EQ(c.x2.real(), 5);
    EXPECT_EQ(c.y1.real(), 5);
    EXPECT_EQ(c.y2.real(), -3);
    // Apart by more than 2r: complex, real parts at the midpoint.
    c = circle_get_intercept({0, 0}, {30, 40}, 10);
    EXPECT_FALSE(c.real);
    EXPECT_NEAR(c.x1.real(), 15, 1e-12);
    EXPECT_NEAR(c.y2.real(), 20, 1e-12);
    EXPECT_GT(c.y1.imag(), 0);
    EXPECT_LT(c.y2.imag(), 0);
    EXPECT_EQ(c.x1.imag() * c.x2.imag() < 0, true);
    // Equal x: NaN.
    c = circle_get_intercept({3, 0}, {3, 4}, 10);
    EXPECT_TRUE(std::isnan(c.x1.real()) && std::isnan(c.y2.real()));
}

// Edges of case 1 as the table picks them, recomputed here from its points.
struct Edges {
    double left, bottom, right, top;
};
Edges case1_edges(const std::vector<double>& xl, const std::vector<double>& xr, const std::vector<double>& y,
                  double r) {
    const bool even = y.size() % 2 == 0;
    const auto& top_row = even ? xr : xl;
    const auto& below = even ? xl : xr;
    const PointXY xy1{xl[0], y[0]}, xy2{xr[0], y[1]}, xy3{xl[1], y[0]};
    const PointXY xy4{top_row.back(), y.back()}, xy5{below.back(), y[y.size() - 2]};
    const PointXY xy6{top_row[top_row.size() - 2], y.back()};
    const auto c12 = circle_get_intercept(xy1, xy2, r), c13 = circle_get_intercept(xy1, xy3, r);
    const auto c45 = circle_get_intercept(xy4, xy5, r), c46 = circle_get_intercept(xy4, xy6, r);
    return {std::min(c12.x1.real(), c12.x2.real()), std::min(c13.y1.real(), c13.y2.real()),
            std::max(c45.x1.real(), c45.x2.real()), std::max(c46.y1.real(), c46.y2.real())};
}

TEST(ApProvideCoverage, CaseOneEdgesOnTheirBounds) {
    // The [3 2] lattice of the box [0 0 100 60] and an uneven three-row lattice:
    // a box exactly on the edges passes, one a step wider on any side fails.
    const std::vector<double> xl2{0, 40, 80}, xr2{20, 60, 100}, y2{12, 48};
    const std::vector<double> xl3{0, 40, 79}, xr3{21, 61, 99}, y3{10, 42, 77};
    for (const auto* lattice : {&xl2, &xl3}) {
        const bool two = lattice == &xl2;
        const auto& xl = *lattice;
        const auto& xr = two ? xr2 : xr3;
        const auto& y = two ? y2 : y3;
        const double r = 30;
        const Edges e = case1_edges(xl, xr, y, r);
        const Box exact{e.left, e.bottom, e.right, e.top};
        EXPECT_TRUE(ap_provide_coverage(exact, 3, y.size(), xl, xr, y, r));
        const double inf = std::numeric_limits<double>::infinity();
        Box wider = exact;
        wider.xmin = std::nextafter(e.left, -inf);
        EXPECT_FALSE(ap_provide_coverage(wider, 3, y.size(), xl, xr, y, r));
        wider = exact;
        wider.ymin = std::nextafter(e.bottom, -inf);
        EXPECT_FALSE(ap_provide_coverage(wider, 3, y.size(), xl, xr, y, r));
        wider = exact;
        wider.xmax = std::nextafter(e.right, inf);
        EXPECT_FALSE(ap_provide_coverage(wider, 3, y.size(), xl, xr, y, r));
        wider = exact;
        wider.ymax = std::nextafter(e.top, inf);
        EXPECT_FALSE(ap_provide_coverage(wider, 3, y.size(), xl, xr, y, r));
    }
    const std::vector<double> xl{0, 40, 80}, xr{20, 60, 100}, y{12, 48};
    EXPECT_TRUE(ap_provide_coverage({5, 5, 95, 55}, 3, 2, xl, xr, y, 30));
    EXPECT_TRUE(ap_provide_coverage({0, 0, 100, 60}, 3, 2, xl, xr, y, 25));
    // At R = 22 the first discs of rows 1 and 2 meet, but short of x = 20.
    EXPECT_FALSE(ap_provide_coverage({10, 20, 10, 20}, 3, 2, xl, xr, y, 22));
    // First APs of rows 1 and 2 more than 2R apart: false whatever the box.
    EXPECT_FALSE(ap_provide_coverage({20, 20, 20, 20}, 3, 2, xl, xr, y, 20));

    // The hole test: the farther crossing of xy1 and xy2 at (2, 0), exactly
    // halfway to xy3 = (4, 0), passes; a hair farther, the triangle has a hole.
    const Box dot{1, 1, 1, 1};
    EXPECT_TRUE(ap_provide_coverage(dot, 2, 2, std::vector<double>{0, 4}, std::vector<double>{2, 6},
                                    std::vector<double>{0, 2}, 2));
    EXPECT_FALSE(ap_provide_coverage(dot, 2, 2, std::vector<double>{0, 4.000001}, std::vector<double>{2, 6},
                                     std::vector<double>{0, 2}, 2));
    // Equal x in the first pair gives NaN edges: false.
    EXPECT_FALSE(ap_provide_coverage(dot, 2, 2, std::vector<double>{0, 4}, std::vector<double>{0, 4},
                                     std::vector<double>{0, 2}, 3));
}

TEST(ApProvideCoverage, OneRowAndOneColumn) {
    // The single-row layout: APs at the centres of equal slices of the width. The
    // half-spacing edges land on the box or a last bit inside it.
    const auto row_axis = [](double xmin, double ex) {
        std::vector<double> x;
        for (int j = 1; j <= 3; ++j) x.push_back(xmin + ((j - 1) + 0.5) * ex / 3);
        return x;
    };
    const std::vector<double> y{10};
    EXPECT_TRUE(ap_provide_coverage({0, 0, 10, 20}, 3, 1, row_axis(0, 10), {}, y, 100));
    EXPECT_FALSE(ap_provide_coverage({0, 0, 30.1, 20}, 3, 1, row_axis(0, 30.1), {}, y, 100));
    // Neighbouring discs that do not meet: bottom and top on the row itself.
    EXPECT_FALSE(ap_provide_coverage({0, 9.999, 10, 10}, 3, 1, row_axis(0, 10), {}, y, 1));
    EXPECT_TRUE(ap_provide_coverage({0, 10, 10, 10}, 3, 1, row_axis(0, 10), {}, y, 1));

    // One AP: true exactly when the box lies inside its 16-corner polygon.
    const std::vector<double> x1{0}, y1{0};
    EXPECT_TRUE(ap_provide_coverage({-0.69, -0.69, 0.69, 0.69}, 1, 1, x1, {}, y1, 1));
    EXPECT_TRUE(ap_provide_coverage({-0.96, -0.19, 0.96, 0.19}, 1, 1, x1, {}, y1, 1));
    // Corners inside the circle but outside the polygon.
    EXPECT_FALSE(ap_provide_coverage({-0.97, -0.19, 0.97, 0.19}, 1, 1, x1, {}, y1, 1));
    // A column judged by its first AP alone, though all of them would cover.
    EXPECT_FALSE(ap_provide_coverage({-0.5, -0.5, 0.5, 3.5}, 1, 4, x1, {}, std::vector<double>{0, 1, 2, 3}, 1));

    // Axes shorter than the case reads.
    try {
        ap_provide_coverage({0, 0, 1, 1}, 2, 2, std::vector<double>{0, 1}, std::vector<double>{0}, std::vector<double>{0, 1}, 1);
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "runtime_index01:system");
    }
    EXPECT_THROW(ap_provide_coverage({0, 0, 1, 1}, 1, 1, {}, {}, std::vector<double>{0}, 1), runtime::EngineError);
}

}  // namespace
}  // namespace halqon::planning
