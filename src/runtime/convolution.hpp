// Circular convolution through discrete Fourier transforms.
#pragma once

#include <cstddef>
#include <span>

namespace halqon::runtime {

// Circular convolution of a rows x cols column-major array with the separable
// kernel kernel_rows(p) * kernel_cols(q):
//   out(r, c) = sum_p sum_q kernel_rows(p) kernel_cols(q) in((r - p) mod rows, (c - q) mod cols),
// so tap p of a kernel is the one at offset p (offset -1 is tap rows - 1). It
// equals the product of two-dimensional discrete Fourier transforms to
// rounding, computed as one-dimensional transforms along each axis. out has
// in's size and may be in itself.
void circular_convolve_separable(std::span<const double> in, std::size_t rows, std::size_t cols,
                                 std::span<const double> kernel_rows, std::span<const double> kernel_cols,
                                 std::span<double> out);

}  // namespace halqon::runtime
