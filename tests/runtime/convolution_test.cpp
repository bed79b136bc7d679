/*
 * Checks circular_convolve_separable against a quadruple loop that adds up the circular sum term
 * by term, then against a pure shift whose answer is known, and last for its refusal of mismatched
 * sizes. Arrays are column-major: element (r, c) sits at r + c * rows. One kernel runs along each
 * direction, kr with rows taps and kc with cols taps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/convolution.hpp"
#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

// Adding rows before subtracting p keeps the unsigned index from wrapping below zero: with rows =
// 12, r = 0 and p = 1 it reads row 11.
std::vector<double> direct(const std::vector<double>& in, std::size_t rows, std::size_t cols,
                           const std::vector<double>& kr, const std::vector<double>& kc) {
    std::vector<double> out(rows * cols, 0.0);
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t q = 0; q < cols; ++q)
                for (std::size_t p = 0; p < rows; ++p)
                    out[r + c * rows] += kr[p] * kc[q] * in[(r + rows - p) % rows + ((c + cols - q) % cols) * rows];
    return out;
}

// The values stay between 0.5 and 3.1, so no sum cancels towards zero and the relative tolerance
// of the comparison stays meaningful.
std::vector<double> wave(std::size_t n, double a, double b) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(a * double(i) + b) + 1.5 + 0.1 * double(i % 7);
    return v;
}

// Sizes cover every radix and one prime of its own (7, 11).
TEST(CircularConvolution, MatchesTheDirectSums) {
    const std::pair<std::size_t, std::size_t> sizes[] = {{12, 15}, {8, 9}, {7, 10}, {1, 5}, {11, 4}, {36, 30}};
    for (auto [rows, cols] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        const auto in = wave(rows * cols, 0.37, 0.2);
        const auto kr = wave(rows, 1.1, 0.5), kc = wave(cols, 0.7, 1.3);
        std::vector<double> out(in.size());
        circular_convolve_separable(in, rows, cols, kr, kc, out);
        const auto want = direct(in, rows, cols, kr, kc);
        for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-12 * std::fabs(want[i])) << i;
        // In place too.
        std::vector<double> same = in;
        circular_convolve_separable(same, rows, cols, kr, kc, same);
        EXPECT_EQ(same, out);
    }
}

// A unit impulse at offset (1, -1) shifts the array one row down and one column left.
TEST(CircularConvolution, TapsAreOffsets) {
    const std::size_t rows = 6, cols = 5;
    std::vector<double> in(rows * cols), kr(rows, 0.0), kc(cols, 0.0), out(rows * cols);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = double(i);
    kr[1] = 1;
    // Offset -1 is stored modulo the length, here at tap 4 of 5. So out(0, 0) takes in(5, 1),
    // which is 5 + 1 * 6 = 11.
    kc[cols - 1] = 1;
    circular_convolve_separable(in, rows, cols, kr, kc, out);
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < rows; ++r)
            EXPECT_NEAR(out[r + c * rows], in[(r + rows - 1) % rows + ((c + 1) % cols) * rows], 1e-12);
}

TEST(CircularConvolution, SizesMustAgree) {
    std::vector<double> in(6), out(6), k2(2), k3(3);
    // First the row kernel has 3 taps for 2 rows, then the output has room for 5 of the 6
    // elements.
    EXPECT_THROW(circular_convolve_separable(in, 2, 3, k3, k3, out), EngineError);
    EXPECT_THROW(circular_convolve_separable(in, 2, 3, k2, k3, std::span<double>(out).first(5)), EngineError);
}

}  // namespace
}  // namespace halqon::runtime
