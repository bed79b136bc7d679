/*
 * Sends each kernel call to the AVX2 build or the baseline one by a CPU test made on every call,
 * so that the AVX2 code is entered from here only where avx2_available() holds.
 */
#include "location/location_probability_kernel.hpp"

#include "runtime/cpu_features.hpp"

namespace halqon::location::kernel {

bool avx2_available() { return runtime::cpu_has_avx2_fma(); }

// Uses the same test as the calls below, so it names the build they take.
const char* path_name() { return avx2_available() ? "avx2" : "baseline"; }

void compute_location_likelihood(const Input& in, double* exp_arg, double* probability) {
    (avx2_available() ? compute_avx2 : compute_baseline)(in, exp_arg, probability);
}

void compute_location_likelihoods(const Input* const* in, std::size_t n, double* const* exp_arg,
                                  double* const* probability) {
    (avx2_available() ? compute_many_avx2 : compute_many_baseline)(in, n, exp_arg, probability);
}

void heat_image(double* v, std::size_t n) { (avx2_available() ? heat_image_avx2 : heat_image_baseline)(v, n); }

}  // namespace halqon::location::kernel
