#include "images/quadrant_count.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace halqon::images {
namespace {

// The disc of the location kernel as the double-arithmetic test draws it.
bool in_disc_double(long long di, long long dj, long long L) {
    const double a = static_cast<double>(dj) / static_cast<double>(L);
    const double b = static_cast<double>(di) / static_cast<double>(L);
    return std::sqrt(a * a + b * b) <= 1;
}

TEST(QuadrantCount, IntegerDiscIsTheDoubleDiscForEveryRadiusInUse) {
    for (long long L = 1; L <= 300; ++L) {
        for (long long di = -L; di <= L; ++di)
            for (long long dj = -L; dj <= L; ++dj) {
                ASSERT_EQ(di * di + dj * dj <= L * L, in_disc_double(di, dj, L)) << L << " " << di << " " << dj;
            }
    }
}

// Kernel cell (i, j), 1-based, centre (L+1, L+1): the quarter disc i >= L+1,
// j >= L+2, and the centre.
using Matrix = std::vector<std::vector<int>>;  // [row][col]

Matrix location_kernel(int L) {
    const int n = 2 * L + 1;
    Matrix k(n, std::vector<int>(n, 0));
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const bool quarter = in_disc_double(i - L - 1, j - L - 1, L) && i >= L + 1 && j >= L + 2;
            k[i - 1][j - 1] = quarter || (i == L + 1 && j == L + 1);
        }
    return k;
}

// A quarter turn counterclockwise: the last column becomes the first row.
Matrix rot90(const Matrix& m) {
    const std::size_t n = m.size();
    Matrix r(n, std::vector<int>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) r[i][j] = m[j][n - 1 - i];
    return r;
}

// 'same' 2-D convolution, zero outside, cropped about the kernel's centre.
Matrix conv_same(const Matrix& a, const Matrix& k) {
    const int rows = static_cast<int>(a.size()), cols = static_cast<int>(a[0].size());
    const int n = static_cast<int>(k.size()), c = n / 2;
    Matrix out(rows, std::vector<int>(cols, 0));
    for (int r = 0; r < rows; ++r)
        for (int s = 0; s < cols; ++s) {
            int sum = 0;
            for (int p = 0; p < rows; ++p)
                for (int q = 0; q < cols; ++q) {
                    const int i = r - p + c, j = s - q + c;
                    if (i >= 0 && i < n && j >= 0 && j < n) sum += a[p][q] * k[i][j];
                }
            out[r][s] = sum;
        }
    return out;
}

TEST(QuadrantCount, EqualsTheFourConvolutionPassesOnRandomMasks) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 24; ++trial) {
        const std::size_t nx = 5 + rng() % 20, ny = 5 + rng() % 20;
        const int L = 1 + static_cast<int>(rng() % 7);
        std::vector<std::size_t> pixels;
        const std::size_t aps = 1 + rng() % 8;
        for (std::size_t k = 0; k < aps; ++k) pixels.push_back(rng() % (nx * ny));
        pixels.push_back(pixels.front());  // a pixel holding two APs is marked once

        Matrix mask(ny, std::vector<int>(nx, 0));
        for (const std::size_t p : pixels) mask[p / nx][p % nx] = 1;
        Matrix expected(ny, std::vector<int>(nx, 0));
        Matrix kernel = location_kernel(L);
        for (int pass = 0; pass < 4; ++pass) {
            const Matrix c = conv_same(mask, kernel);
            for (std::size_t r = 0; r < ny; ++r)
                for (std::size_t s = 0; s < nx; ++s) expected[r][s] += c[r][s] > 0;
            kernel = rot90(kernel);
        }
        const std::vector<std::uint8_t> got = quadrant_count(pixels, nx, ny, static_cast<std::size_t>(L));
        for (std::size_t r = 0; r < ny; ++r)
            for (std::size_t s = 0; s < nx; ++s) ASSERT_EQ(got[s + r * nx], expected[r][s]) << trial << " " << r << " " << s;
    }
}

TEST(QuadrantCount, AnApOnAnAxisCountsInOneQuadrant) {
    // Pixel (row 5, col 5) of an 11 x 11 grid; an AP two pixels away on each side.
    const std::size_t n = 11, centre = 5 + 5 * n;
    // Each AP on an axis, beside an off-axis AP of the quadrant it should
    // belong to: together they still count once.
    struct Case {
        std::size_t on_axis, off_axis;
    };
    const Case cases[] = {{3 + 5 * n, 4 + 4 * n}, {5 + 7 * n, 4 + 6 * n}, {7 + 5 * n, 6 + 6 * n}, {5 + 3 * n, 6 + 4 * n}};
    for (const Case& c : cases) {
        EXPECT_EQ(quadrant_count(std::vector<std::size_t>{c.on_axis}, n, n, 3)[centre], 1);
        EXPECT_EQ(quadrant_count(std::vector<std::size_t>{c.on_axis, c.off_axis}, n, n, 3)[centre], 1) << c.on_axis;
    }
    // Smaller x and smaller y together: quadrants 1 and 4 only.
    const std::vector<std::size_t> two{3 + 5 * n, 5 + 3 * n};
    EXPECT_EQ(quadrant_count(two, n, n, 3)[centre], 2);
    // Every AP pixel counts in all four.
    EXPECT_EQ(quadrant_count(std::vector<std::size_t>{centre}, n, n, 3)[centre], 4);
    // Beyond L the AP is out of range.
    EXPECT_EQ(quadrant_count(std::vector<std::size_t>{1 + 5 * n}, n, n, 3)[centre], 0);
}

TEST(QuadrantCount, ApsOffTheGridCountInTheEdgePixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ApPosition> aps{{-10, 5}, {1000, 5}, {5, -3}, {5, 1e9}, {nan, nan}, {7.9, 12.1}};
    EXPECT_EQ(ap_pixels(aps, 4, 10, 8),
              (std::vector<std::size_t>{0 + 1 * 10, 9 + 1 * 10, 1 + 0 * 10, 1 + 7 * 10, 0, 1 + 3 * 10}));
    EXPECT_EQ(location_bin(1), 75u);
    EXPECT_EQ(location_bin(4), 19u);
    EXPECT_EQ(location_bin(8), 10u);
    EXPECT_EQ(location_bin(32), 3u);
    EXPECT_EQ(location_bin(75), 1u);
    EXPECT_EQ(location_bin(400), 1u);
}

}  // namespace
}  // namespace halqon::images
