#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bridge/globals.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::WithMaterialTable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WallMaterialTable, HoldsTheSevenMaterials) {
    const Value rf = wall_get_params();
    ASSERT_TRUE(rf.is_cell());
    ASSERT_EQ(rf.rows(), 7u);
    ASSERT_EQ(rf.cols(), 8u);
    EXPECT_EQ(rf.cell_at(0).to_string(), "Heavy Wall");
    EXPECT_EQ(rf.cell_at(7 + 6).to_string(), "red");
    EXPECT_EQ(rf.cell_at(4 + 7 * 6).scalar_value(), 1000000);  // Cubicle, column 7
    EXPECT_EQ(rf.cell_at(5 + 7 * 5).scalar_value(), 1.5);      // Glass, above 3 GHz
    EXPECT_EQ(rf.cell_at(2 + 7 * 7).scalar_value(), 4.5);      // Heavy Door, column 8
}

TEST(WallMaterialTable, EveryTypeCostsTenBeforeTheTableIsAssigned) {
    const Value saved = bridge::global(bridge::Global::globalRfProperties);
    bridge::global(bridge::Global::globalRfProperties) = Value();
    EXPECT_EQ(wall_get_transmission(1, 2.4), 10);
    EXPECT_EQ(wall_get_transmission(7, 5.1), 10);
    bridge::global(bridge::Global::globalRfProperties) = saved;
}

class WallLossLookup : public WithMaterialTable {};

TEST_F(WallLossLookup, TypesAndFrequencies) {
    struct Case { double type, freq, loss; };
    const Case cases[] = {
        {1, 2.4, 13}, {1, 5.1, 13}, {2, 2.4, 2}, {3, 5.1, 15}, {4, 2.4, 4}, {5, 5, 1}, {6, 2.4, 1.5}, {7, 5.1, 0},
        {0, 2.4, 10}, {-1, 2.4, 10}, {8, 5.1, 10}, {kNaN, 2.4, 10}, {1.5, 2.4, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(wall_get_transmission(c.type, c.freq), c.loss) << c.type << " " << c.freq;
    EXPECT_EQ(wall_get_height(1), 10);
}

TEST_F(WallLossLookup, ThreeGigahertzReadsTheLowColumn) {
    Value rf = wall_get_params();
    rf.set_cell(0 + 7 * 4, Value::scalar(11));  // type 1 at or below 3 GHz
    bridge::global(bridge::Global::globalRfProperties) = rf;
    EXPECT_EQ(wall_get_transmission(1, 3), 11);
    EXPECT_EQ(wall_get_transmission(1, 3.0000001), 13);
    EXPECT_EQ(wall_get_transmission(1, kNaN), 13);
}

Value walls_of(std::initializer_list<std::array<double, 5>> rows) {
    std::vector<double> cm(rows.size() * 5);
    std::size_t r = 0;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < 5; ++c) cm[r + rows.size() * c] = row[c];
        ++r;
    }
    return Value::matrix(rows.size(), 5, cm);
}

Value heavy_walls(std::size_t n, double type = 1) {
    std::vector<double> cm(n * 5);
    for (std::size_t i = 0; i < n; ++i) {
        cm[i] = static_cast<double>(i);
        cm[i + n] = static_cast<double>(i);
        cm[i + 2 * n] = 0;
        cm[i + 3 * n] = 10;
        cm[i + 4 * n] = type;
    }
    return Value::matrix(n, 5, cm);
}

TEST(WallValidate, DropsZeroLengthWalls) {
    const Value w = walls_of({{0, 0, 0, 0, 1}, {1, 1, 0, 5, 2}, {0, 4, 2, 2, 3}, {kNaN, kNaN, 1, 1, 1}});
    const auto r = wall_validate(w, Value::scalar(0));
    ASSERT_EQ(r.wall.rows(), 3u);
    EXPECT_EQ(r.wall.view<double>()(0, 4), 2);  // the vertical wall stays
    EXPECT_EQ(r.wall.view<double>()(1, 4), 3);
    EXPECT_TRUE(std::isnan(r.wall.view<double>()(2, 0)));  // NaN differs from itself
    EXPECT_EQ(r.wall_is_too_many_heavy, 0);
}

TEST(WallValidate, EmptyInEitherModeIsZeroByFive) {
    for (const Value& w : {Value(), Value::zeros(0, 5)}) {
        for (double mode : {0.0, 1.0}) {
            const auto r = wall_validate(w, Value::scalar(mode));
            EXPECT_EQ(r.wall.rows(), 0u);
            EXPECT_EQ(r.wall.cols(), 5u);
            EXPECT_EQ(r.wall_is_too_many_heavy, 0);
        }
    }
}

TEST(WallValidate, HeavyWallLimit) {
    struct Case { std::size_t heavy; double mode; std::size_t kept; double flag; };
    const Case cases[] = {{50, 1, 50, 0}, {51, 1, 0, 1}, {60, 0, 60, 0}, {51, 0, 51, 0}};
    for (const auto& c : cases) {
        const auto r = wall_validate(heavy_walls(c.heavy), Value::scalar(c.mode));
        EXPECT_EQ(r.wall.rows(), c.kept) << c.heavy << " " << c.mode;
        EXPECT_EQ(r.wall_is_too_many_heavy, c.flag);
    }
    // An empty flag counts as false; light walls are dropped in heavy-only mode.
    EXPECT_EQ(wall_validate(heavy_walls(60), Value()).wall.rows(), 60u);
    const auto light = wall_validate(heavy_walls(3, 2), Value::scalar(1));
    EXPECT_EQ(light.wall.rows(), 0u);
    EXPECT_EQ(light.wall.cols(), 5u);
    // A zero-length heavy wall is dropped before counting.
    Value w = heavy_walls(51);
    auto m = w.mutable_view<double>();
    m(0, 3) = 0;  // wall 1 from (0, 0) to (0, 0)
    const auto r = wall_validate(w, Value::scalar(1));
    EXPECT_EQ(r.wall.rows(), 50u);
    EXPECT_EQ(r.wall_is_too_many_heavy, 0);
}

TEST(WallBuildPn, UnitNormalTurnedClockwise) {
    const auto pn = wall_build_pn(walls_of({{0, 0, 0, 2, 1}, {1, 1, 1, 1, 1}}));
    const auto v = pn.view<double>();
    EXPECT_EQ(v(0, 0), 1);
    EXPECT_EQ(v(0, 1), 0);
    EXPECT_EQ(v(0, 2), 0);
    EXPECT_TRUE(std::isnan(v(1, 0)));
    EXPECT_TRUE(wall_build_pn(Value::zeros(0, 5)).empty());
}

class WallCrossing : public WithMaterialTable {};

// Loss per point through the reference test and through the row search.
std::vector<double> losses(const Value& walls, double ax, double ay, const std::vector<std::array<double, 2>>& pts) {
    const WallPrep prep = wall_init(walls, ax, ay, 2.4);
    std::vector<double> out;
    WallRowLoss row(prep);
    for (const auto& p : pts) {
        double ref = 0, fast = 0;
        wall_get_loss(prep, std::span<const double>(&p[0], 1), std::span<const double>(&p[1], 1),
                      std::span<double>(&ref, 1));
        row(p[0], std::span<const double>(&p[1], 1), std::span<double>(&fast, 1));
        EXPECT_EQ(ref, fast);
        out.push_back(ref);
    }
    return out;
}

TEST_F(WallCrossing, EdgeCases) {
    const Value wall = walls_of({{5, 5, -5, 5, 1}});
    EXPECT_EQ(losses(wall, 0, 0, {{10, 0}, {4, 0}, {10, 10}, {10, 9}, {5, 3}, {5, 8}, {0, 0}}),
              (std::vector<double>{-13, 0, 0, -13, 0, 0, 0}));
    // An AP on the wall's line is never charged for it.
    EXPECT_EQ(losses(wall, 5, -10, {{10, 0}, {0, 0}, {-3, 7}}), (std::vector<double>{0, 0, 0}));
    // Two walls meeting at (5, 5): a ray through the shared corner is charged for neither.
    const Value corner = walls_of({{5, 5, -5, 5, 2}, {5, -5, 5, 5, 2}});
    EXPECT_EQ(losses(corner, 0, 0, {{10, 10}, {10, 9}, {9, 10}}), (std::vector<double>{0, -2, -2}));
    // Losses add: types 1 and 3, a perimeter wall, a type outside the table.
    const Value two = walls_of({{5, 5, -5, 5, 1}, {7, 7, -5, 5, 3}, {8, 8, -5, 5, 7}, {9, 9, -5, 5, 9}});
    EXPECT_EQ(losses(two, 0, 0, {{7.5, 0}, {8.5, 0}, {10, 0}}), (std::vector<double>{-28, -28, -38}));
    // A ray along two collinear walls, and a wall parallel to the ray.
    const Value collinear = walls_of({{2, 4, 0, 0, 1}, {6, 8, 0, 0, 1}, {0, 10, 1, 1, 1}});
    EXPECT_EQ(losses(collinear, 0, 0, {{10, 0}, {10, 2}}), (std::vector<double>{0, -13}));
}

TEST_F(WallCrossing, FrequencyDoesNotChangeTheLoss) {
    const Value w = walls_of({{5, 5, -5, 5, 1}, {7, 7, -5, 5, 3}});
    for (double f : {2.4, 5.1}) {
        const WallPrep prep = wall_init(w, 0, 0, f);
        double s = 0, x = 10, y = 0;
        wall_get_loss(prep, std::span<const double>(&x, 1), std::span<const double>(&y, 1),
                      std::span<double>(&s, 1));
        EXPECT_EQ(s, -28);
    }
}

// The row search must give exactly what testing every wall gives, also where
// rounding decides: walls through bin centres, endpoints at the AP or on the
// grid, APs on wall lines, walls along rows and columns, tiny and huge walls.
TEST_F(WallCrossing, RowSearchMatchesEveryWallTest) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-60, 60);
    // Far from the origin, rounding is coarse relative to the geometry.
    for (double offset : {0.0, 3e6}) {
    std::uniform_int_distribution<int> pick(0, 14), type(1, 9);
    const double b = 1;
    const double sx = -50 + offset, sy = -50 - offset;
    const std::size_t nx = 100, ny = 100;
    auto centre = [&](double s, int i) { return (s - b / 2) + i * b; };
    for (int trial = 0; trial < 40; ++trial) {
        const double ax = trial % 3 == 0 ? centre(sx, 40) : offset + coord(rng);
        const double ay = trial % 4 == 0 ? centre(sy, 50) : coord(rng) - offset;
        std::vector<std::array<double, 5>> rows;
        for (int k = 0; k < 120; ++k) {
            double x1 = offset + coord(rng), y1 = coord(rng) - offset, x2 = offset + coord(rng), y2 = coord(rng) - offset;
            switch (pick(rng)) {
                case 0: x1 = centre(sx, 1 + k % 99); x2 = x1; break;          // along a row of centres
                case 1: y1 = centre(sy, 1 + k % 99); y2 = y1; break;          // along a column
                case 2: x1 = ax; y1 = ay; break;                              // endpoint at the AP
                case 3: x2 = 2 * ax - x1; y2 = 2 * ay - y1; break;            // through the AP
                case 4: x2 = x1 + 1e-9; y2 = y1 - 1e-9; break;                // tiny
                case 5: x1 = ax + 1e-12; y1 = ay; x2 = ax + 3; y2 = ay + 40; break;  // endpoint next to the AP
                case 6: x1 = centre(sx, 3 + k % 90); y1 = centre(sy, 7 + k % 80); break;  // endpoint on a centre
                case 7: x1 *= 1e3; y2 *= 1e3; break;                          // long
                case 8: x2 = x1; y2 = y1; break;                              // of zero length
                case 9:                                                       // collinear with the last one
                    if (!rows.empty()) {
                        const auto& w = rows.back();
                        const double t0 = coord(rng) / 30, t1 = coord(rng) / 30;
                        x1 = w[0] + t0 * (w[1] - w[0]); y1 = w[2] + t0 * (w[3] - w[2]);
                        x2 = w[0] + t1 * (w[1] - w[0]); y2 = w[2] + t1 * (w[3] - w[2]);
                    }
                    break;
                case 10:                                                      // parallel to the last one
                    if (!rows.empty()) {
                        const auto& w = rows.back();
                        const double o = k % 2 ? b : coord(rng) / 10;
                        x1 = w[0] + o; x2 = w[1] + o; y1 = w[2] - o; y2 = w[3] - o;
                    }
                    break;
                case 11: {                                                    // on the line from the AP to a centre
                    const double cx = centre(sx, 1 + k % 99), cy = centre(sy, 1 + (k * 7) % 99);
                    const double t0 = 1 + coord(rng) / 30, t1 = 1 + coord(rng) / 30;
                    x1 = ax + t0 * (cx - ax); y1 = ay + t0 * (cy - ay);
                    x2 = ax + t1 * (cx - ax); y2 = ay + t1 * (cy - ay);
                    break;
                }
                case 12: {  // an endpoint on the line of sight to the first or last bin of a row
                    const int ci = 1 + k % 100;
                    const double cx = centre(sx, ci), cy = centre(sy, k % 4 < 2 ? 1 : 100);
                    const double t0 = 1 + coord(rng) / 100;
                    x1 = ax + t0 * (cx - ax); y1 = ay + t0 * (cy - ay);
                    x2 = x1 + coord(rng) / 10; y2 = y1 + (k % 4 < 2 ? -1 : 1) * std::fabs(coord(rng));
                    if (k % 3 == 0) { x2 = ax + (t0 + 0.5) * (cx - ax); y2 = ay + (t0 + 0.5) * (cy - ay); }
                    break;
                }
                default: break;
            }
            rows.push_back({x1, x2, y1, y2, static_cast<double>(type(rng))});
        }
        std::vector<double> cm(rows.size() * 5);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < 5; ++c) cm[r + rows.size() * c] = rows[r][c];
        }
        const Value walls = Value::matrix(rows.size(), 5, cm);
        const WallPrep prep = wall_init(walls, ax, ay, 5.1);
        WallRowLoss row(prep);
        std::vector<double> Y(ny), X(ny), ref(ny), fast(ny);
        for (std::size_t j = 0; j < ny; ++j) Y[j] = centre(sy, static_cast<int>(j + 1));
        if (trial % 5 == 4) {
            // Unevenly spaced y with repeats: the search must not rely on even spacing.
            for (auto& y : Y) y = coord(rng) - offset;
            Y[7] = Y[8];
            std::sort(Y.begin(), Y.end());
        }
        for (std::size_t i = 0; i < nx; ++i) {
            const double Xi = centre(sx, static_cast<int>(i + 1));
            std::fill(X.begin(), X.end(), Xi);
            wall_get_loss(prep, X, Y, ref);
            row(Xi, Y, fast);
            ASSERT_EQ(ref, fast) << "offset " << offset << " trial " << trial << " row " << i;
        }
    }
    }
}

}  // namespace
}  // namespace halqon::radio
