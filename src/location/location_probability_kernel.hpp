// The likelihood kernel of the location: per bin and transmit-power offset,
// the sum over APs (in list order) of each AP's term, then one common maximum,
// the sum over offsets of the exponentials and each bin's share of their sum. Built twice, for the baseline
// instruction set and for AVX2 with FMA, whose exponentials may differ by an
// ulp; callers go through compute_location_likelihood, which picks one at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "location/heatmap_get_pdf_censored_log.hpp"

namespace halqon::location::kernel {

// One AP's term source. Coded maps read a term per code from `terms` (one
// code, its offsets side by side: terms[code * offsets + t]); double maps
// compute it per bin.
struct ApTerms {
    const std::uint8_t* codes = nullptr;  // coded
    const double* terms = nullptr;        // coded: 256 x offsets
    const double* values = nullptr;       // double: the stack layer
    bool heard = false;                   // double: squared-error term, else censored term
    double weight = 0, rssi = 0;          // heard: weight * (rssi - (h - d))^2
    double level = 0, inv_sigma = 0;      // censored: ln Phi((level - (h - d)) / sigma), as censored_log_scaled
};

struct Input {
    std::size_t bins = 0;
    std::size_t row_bins = 0;  // bins of a grid row (0: not known); only a hint to share work
    const double* offsets_db = nullptr;
    std::size_t offset_count = 0;
    const ApTerms* aps = nullptr;
    std::size_t ap_count = 0;
    CensoredTable table;
};

// exp_arg: bins x offsets scratch (bin-major); probability: bins, the sum
// over offsets of exp(exp_arg - common maximum), divided by the sum of those
// over all bins (added in bin order). With one offset, exp_arg may be
// probability itself: each bin's term is read before its probability is written.
using KernelFn = void (*)(const Input&, double* exp_arg, double* probability);
void compute_baseline(const Input& in, double* exp_arg, double* probability);
void compute_avx2(const Input& in, double* exp_arg, double* probability);
// Whether this CPU runs the AVX2 build (it needs AVX2 and FMA).
bool avx2_available();

// Several likelihoods, each as KernelFn gives it; where they share a grid of
// one offset, block by block, so that layers they share are read once a block.
using KernelManyFn = void (*)(const Input* const* in, std::size_t n, double* const* exp_arg,
                              double* const* probability);
void compute_many_baseline(const Input* const* in, std::size_t n, double* const* exp_arg, double* const* probability);
void compute_many_avx2(const Input* const* in, std::size_t n, double* const* exp_arg, double* const* probability);

// The heat image of a probability grid, in place: 20 * (1 - v / max v), the
// maximum passing over NaN.
void heat_image_baseline(double* v, std::size_t n);
void heat_image_avx2(double* v, std::size_t n);
void heat_image(double* v, std::size_t n);

// exp of each of n values, each <= 0 or NaN (others give unspecified
// values), within 1 ulp of std::exp; exactly 0 below about -745. The kernels'
// exponential, open to tests and benchmarks.
void exp_nonpositive_baseline(const double* x, std::size_t n, double* y);
void exp_nonpositive_avx2(const double* x, std::size_t n, double* y);

// The path taken on this machine ("avx2" or "baseline").
const char* path_name();
void compute_location_likelihood(const Input& in, double* exp_arg, double* probability);
void compute_location_likelihoods(const Input* const* in, std::size_t n, double* const* exp_arg,
                                  double* const* probability);

}  // namespace halqon::location::kernel
