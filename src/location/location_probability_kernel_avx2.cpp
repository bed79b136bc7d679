// The likelihood kernel for AVX2, built with -mavx2 -mfma (contraction stays
// off: only the exponential's written fma are fused). Eigen is
// renamed in this file so that none of its inline functions, compiled for
// AVX2 here, can stand in for the baseline ones elsewhere.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#define Eigen halqon_eigen_avx2
#define KERNEL_ENTRY compute_avx2
#define MANY_ENTRY compute_many_avx2
#define IMAGE_ENTRY heat_image_avx2
#define EXP_ENTRY exp_nonpositive_avx2
#include "location/location_probability_kernel.ipp"
