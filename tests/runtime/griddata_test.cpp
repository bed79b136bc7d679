#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/griddata.hpp"
#include "runtime/predicates.hpp"
#include "runtime/qhull.hpp"

namespace halqon::runtime {
namespace {

TEST(Orient2d, ExactNearTheLine) {
    EXPECT_EQ(orient2d(0, 0, 1, 0, 0, 1), 1);
    EXPECT_EQ(orient2d(0, 0, 0, 1, 1, 0), -1);
    EXPECT_EQ(orient2d(0, 0, 1, 1, 3, 3), 0);
    // Points a few units in the last place off the line y = x, where the plain
    // determinant gets the sign wrong.
    for (int k = -20; k <= 20; ++k) {
        const double x = 0.5 + k * std::ldexp(1.0, -53);
        const int want = k > 0 ? -1 : (k < 0 ? 1 : 0);
        EXPECT_EQ(orient2d(x, 0.5, 12, 12, 24, 24), want) << k;
    }
}

TEST(GriddataLinear, ReproducesAPlaneInsideTheHullAndNaNOutside) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0, 40);
    std::vector<double> x, y, v;
    for (int k = 0; k < 60; ++k) {
        x.push_back(u(rng));
        y.push_back(u(rng));
        v.push_back(2 * x.back() - 3 * y.back() + 1);
    }
    std::vector<double> xq, yq;
    for (int i = 0; i < 45; ++i) xq.push_back(-2 + i);
    for (int j = 0; j < 47; ++j) yq.push_back(-3 + j);
    const auto g = griddata_linear_grid(x, y, v, xq, yq);
    const auto hull = convex_hull_2d(x, y);
    for (std::size_t j = 0; j < yq.size(); ++j) {
        for (std::size_t i = 0; i < xq.size(); ++i) {
            bool inside = true;
            for (std::size_t k = 0; k < hull.size(); ++k) {
                const std::size_t a = hull[k], b = hull[(k + 1) % hull.size()];
                inside = inside && orient2d(x[a], y[a], x[b], y[b], xq[i], yq[j]) >= 0;
            }
            const double got = g[i + xq.size() * j];
            if (inside) {
                EXPECT_NEAR(got, 2 * xq[i] - 3 * yq[j] + 1, 1e-9);
            } else {
                EXPECT_TRUE(std::isnan(got));
            }
        }
    }
}

TEST(GriddataLinear, BoundaryIsInsideAndDuplicatesAreAveraged) {
    // A square whose edges run through grid points; the centre point is given
    // twice with values 0 and 4, so it counts as 2.
    const std::vector<double> x{0, 10, 10, 0, 5, 5}, y{0, 0, 10, 10, 5, 5}, v{0, 0, 0, 0, 0, 4};
    const std::vector<double> xq{0, 5, 10, 11}, yq{0, 5, 10};
    const auto g = griddata_linear_grid(x, y, v, xq, yq);
    EXPECT_EQ(g[0], 0);                   // corner
    EXPECT_EQ(g[2], 0);                   // (10, 0), a corner
    EXPECT_DOUBLE_EQ(g[1 + 4 * 1], 2);    // the merged centre
    EXPECT_DOUBLE_EQ(g[0 + 4 * 1], 0);    // (0, 5), on an edge
    EXPECT_TRUE(std::isnan(g[3 + 4 * 1])); // (11, 5), outside
    const std::vector<double> lx{0, 1, 2}, ly{0, 1, 2}, lv{1, 2, 3};
    EXPECT_THROW(griddata_linear_grid(lx, ly, lv, xq, yq), EngineError);
}

}  // namespace
}  // namespace halqon::runtime
