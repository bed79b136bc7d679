#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/reducem_safe.hpp"

namespace halqon::geometry {
namespace {

using Rows = std::vector<std::size_t>;

struct Ring {
    std::vector<double> x, y;
};

TEST(ReducemKeptRows, KeptRowsOfRingsAndChains) {
    struct Case {
        const char* what;
        Ring ring;
        double tolerance;
        Rows kept;
    };
    const std::vector<Case> cases{
        {"square", {{0, 0, 10, 10, 0}, {0, 10, 10, 0, 0}}, 1, {0, 1, 2, 3, 4}},
        {"a vertex on the line goes", {{0, 0, 0, 10, 10, 0}, {0, 5, 10, 10, 0, 0}}, 1, {0, 2, 3, 4, 5}},
        {"repeats merged first, the last of each stays",
         {{0, 0, 0, 10, 10, 10, 0}, {0, 0, 10, 10, 10, 0, 0}},
         1,
         {1, 2, 4, 5, 6}},
        {"both halves reduce to their ends", {{0, 300, 300, 0, 0}, {20, 20, 0, 0, 20}}, 52, {}},
        {"the same corridor at a finer tolerance", {{0, 300, 300, 0, 0}, {20, 20, 0, 0, 20}}, 10, {0, 1, 2, 3, 4}},
        {"an open chain", {{0, 1, 2, 3}, {0, 0.5, 0, 0.01}}, 0.1, {0, 1, 2, 3}},
        {"an open chain, coarser", {{0, 1, 2, 3}, {0, 0.5, 0, 0.01}}, 1, {0, 3}},
        {"one row", {{4}, {5}}, 1, {0}},
        {"no rows", {{}, {}}, 1, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(reducem_kept_rows(c.ring.x, c.ring.y, c.tolerance), c.kept) << c.what;
}

TEST(ReducemKeptRows, AgreesWithTheSimplifiedContour) {
    // A wobbly closed ring of 41 rows: the kept rows are the rows reducem_safe
    // returns, here given back exactly.
    std::vector<double> x, y;
    for (int k = 0; k < 40; ++k) {
        const double a = -2 * M_PI * k / 40, r = 100 + ((k % 3) ? 4.0 : -7.0);
        x.push_back(1234.5 + r * std::cos(a));
        y.push_back(-87.25 + r * std::sin(a));
    }
    x.push_back(x[0]);
    y.push_back(y[0]);
    const Rows kept = reducem_kept_rows(x, y, 5);
    ASSERT_GT(kept.size(), 5u);
    ASSERT_LT(kept.size(), x.size());
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), x.size() - 1);
    const runtime::Value simplified =
        reducem_safe(runtime::Value::matrix(x.size(), 2, [&] {
                         std::vector<double> m(x);
                         m.insert(m.end(), y.begin(), y.end());
                         return m;
                     }()),
                     {}, runtime::Value::scalar(5));
    ASSERT_EQ(simplified.rows(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NEAR(simplified.number_at(i), x[kept[i]], 1e-9);
        EXPECT_NEAR(simplified.number_at(kept.size() + i), y[kept[i]], 1e-9);
    }
}

}  // namespace
}  // namespace halqon::geometry
