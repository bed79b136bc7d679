#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/qhull.hpp"

namespace halqon::runtime {
namespace {

TEST(Qhull, HullIsCounterclockwiseFromTheLowestLeftVertex) {
    // A square with an interior point and a point on an edge.
    const std::vector<double> x{2, 0, 2, 0, 1, 1};
    const std::vector<double> y{2, 2, 0, 0, 1, 0};
    EXPECT_EQ(convex_hull_2d(x, y), (std::vector<std::size_t>{3, 2, 0, 1}));
}

TEST(Qhull, DegenerateInputRaisesAnEngineError) {
    const std::vector<double> line_x{0, 1, 2, 3}, line_y{0, 1, 2, 3};
    try {
        convex_hull_2d(line_x, line_y);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), kQhullErrorId);
    }
    const std::vector<double> two{0, 1};
    EXPECT_THROW(delaunay_2d(two, two), EngineError);
    const std::vector<double> nan_x{0, 1, std::nan("")}, nan_y{0, 0, 1};
    EXPECT_THROW(convex_hull_2d(nan_x, nan_y), EngineError);
}

TEST(Qhull, DelaunayOfASquareWithCentreHasFourTriangles) {
    const std::vector<double> x{0, 2, 2, 0, 1}, y{0, 0, 2, 2, 1};
    const auto tri = delaunay_2d(x, y);
    ASSERT_EQ(tri.size(), 4u);
    double area = 0;
    for (const auto& t : tri) {
        const double a = (x[t[1]] - x[t[0]]) * (y[t[2]] - y[t[0]]) - (y[t[1]] - y[t[0]]) * (x[t[2]] - x[t[0]]);
        EXPECT_GT(a, 0);
        area += a / 2;
    }
    EXPECT_DOUBLE_EQ(area, 4.0);
    // A cocircular square is split into two triangles.
    EXPECT_EQ(delaunay_2d(std::vector<double>{0, 1, 1, 0}, std::vector<double>{0, 0, 1, 1}).size(), 2u);
}

}  // namespace
}  // namespace halqon::runtime
