/*
 * Checks which rows of a planar contour survive simplification at a given tolerance, and that
 * separate routes to the answer agree. Hand-worked contours fix the expected zero-based row
 * numbers, and a wobbly ring then ties such numbers to the coordinates the matrix interface
 * returns. Random closed contours go through both the fixed-array routine and the general one,
 * whose outputs must match byte for byte. Shapes the fixed-array routine does not take must make
 * it return false.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/reducem_safe.hpp"

namespace halqon::geometry {
namespace {

using Rows = std::vector<std::size_t>;

// Parallel coordinates, one entry per row; a closed ring repeats its first row as its last.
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
    // The corridor's corners lie about 19.96 from its diagonal, under 52 but over 10, hence
    // nothing kept and then everything. In the open chain row 2 is only 0.007 from the end-to-end
    // chord, yet stays at tolerance 0.1 because it is about 0.25 from the chord between rows 1 and
    // 3.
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
        // Every third vertex sits at radius 93 and the others at 104; the negative angle runs the
        // ring clockwise.
        const double a = -2 * M_PI * k / 40, r = 100 + ((k % 3) ? 4.0 : -7.0);
        x.push_back(1234.5 + r * std::cos(a));
        y.push_back(-87.25 + r * std::sin(a));
    }
    // Copying row 0 closes the ring exactly, where a cosine and sine of the full turn could differ
    // by rounding.
    x.push_back(x[0]);
    y.push_back(y[0]);
    const Rows kept = reducem_kept_rows(x, y, 5);
    // Some rows must go and more than five must stay, or the comparison below would prove little.
    ASSERT_GT(kept.size(), 5u);
    ASSERT_LT(kept.size(), x.size());
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), x.size() - 1);
    const runtime::Value simplified =
        reducem_safe(runtime::Value::matrix(x.size(), 2, [&] {
                         // Column-major data: all x first, then all y, which is why y is read at
                         // kept.size() + i below.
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

// The fixed-array way for small closed contours gives the general way's rows
// bit for bit: rings that keep every vertex, simplified ones, dropped ones
// (which come back whole) and ones clamped to the frame.
TEST(ReducemKeptRows, SmallContoursAsTheGeneralWay) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> jitter(-1, 1);
    const double frame[2] = {12, 9};
    // Reused by every trial, so leftovers from a longer contour would show as a mismatch.
    detail::ReduceScratch scratch;
    detail::XY general;
    // A failed ASSERT leaves only this lambda, so the loops test HasFatalFailure after each call
    // to stop.
    auto as_general = [&](const std::vector<double>& x, const std::vector<double>& y, const double* fr, double tol,
                          int trial) {
        double sx[detail::kSmallRows], sy[detail::kSmallRows];
        std::size_t rows = 0;
        ASSERT_TRUE(detail::reducem_small(x, y, fr, tol, sx, sy, rows)) << "trial " << trial;
        detail::reducem_into(x, y, fr, tol, general, scratch);
        ASSERT_EQ(rows, general.size()) << "trial " << trial;
        // Comparing bytes tells 0 from -0, which == would not.
        EXPECT_EQ(std::memcmp(sx, general.x.data(), rows * sizeof(double)), 0) << "trial " << trial;
        EXPECT_EQ(std::memcmp(sy, general.y.data(), rows * sizeof(double)), 0) << "trial " << trial;
    };
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t n = 3 + rng() % (detail::kSmallRows - 3);
        // Around the frame's centre, radius 3 with its jitter reaches at most 3.75 and stays
        // inside, while radius 8 passes the edges.
        const double radius = std::array{0.4, 3.0, 8.0}[rng() % 3];
        std::vector<double> x(n), y(n);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double a = 6.283185307179586 * double(i) / double(n - 1);
            x[i] = 6 + radius * std::cos(a) + jitter(rng) * radius / 4;
            y[i] = 4.5 + radius * std::sin(a) + jitter(rng) * radius / 4;
        }
        x[n - 1] = x[0];
        y[n - 1] = y[0];
        const double tol = std::array{0.25, 1.0, 4.0}[rng() % 3];
        const double* fr = trial % 5 == 0 ? nullptr : frame;
        as_general(x, y, fr, tol, trial);
        if (HasFatalFailure()) return;
    }
    // Five rows, the loop round an isolated point, has a way of its own: round
    // points inside the frame, at its edges and past them, with tolerances that
    // keep it whole, simplify it or meet no comparison (NaN), and with a vertex
    // met twice.
    for (int trial = 0; trial < 4000; ++trial) {
        std::uniform_real_distribution<double> reach(0.001, 0.999);
        const double px = std::array{6.0, 0.2, 11.9, 12.6}[rng() % 4];
        const double py = std::array{4.5, 0.1, 8.8, -0.4}[rng() % 4];
        std::vector<double> x{px - reach(rng), px, px + reach(rng), px, 0};
        std::vector<double> y{py, py - reach(rng), py, py + reach(rng), 0};
        // Swapping the lower and upper vertices reverses the direction of the loop.
        if (trial % 2) {
            std::swap(x[1], x[3]);
            std::swap(y[1], y[3]);
        }
        if (trial % 97 == 0) {
            // The right vertex lands on the left one; rows 0 and 2 are not neighbours, so this is
            // no consecutive repeat.
            x[2] = x[0];
            y[2] = y[0];
        }
        x[4] = x[0];
        y[4] = y[0];
        const double tol = std::array<double, 6>{0.25, 0.5, 1.0, 1.5, NAN, -1.0}[rng() % 6];
        const double* fr = trial % 7 == 0 ? nullptr : frame;
        as_general(x, y, fr, tol, trial);
        if (HasFatalFailure()) return;
    }
    // Other shapes are left to the general way.
    Ring long_ring;
    // With its closing row this ring has kSmallRows + 1 rows, one more than the output arrays
    // hold.
    for (std::size_t i = 0; i < detail::kSmallRows; ++i) {
        long_ring.x.push_back(std::cos(double(i)));
        long_ring.y.push_back(std::sin(double(i)));
    }
    long_ring.x.push_back(long_ring.x[0]);
    long_ring.y.push_back(long_ring.y[0]);
    const std::vector<Ring> others{
        {{0, 1, 1, 0}, {0, 0, 1, 1}},              // open
        {{0, 1, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 0}},  // a repeated row
        {{0, 1, NAN, 0, 0}, {0, 0, NAN, 1, 0}},    // a separator
        {{0, 0}, {0, 0}},                          // too short
        long_ring,
    };
    for (const Ring& r : others) {
        double sx[detail::kSmallRows], sy[detail::kSmallRows];
        std::size_t rows = 0;
        EXPECT_FALSE(detail::reducem_small(r.x, r.y, frame, 1, sx, sy, rows)) << r.x.size() << " rows";
    }
}

}  // namespace
}  // namespace halqon::geometry
