#include "location/location_probability_kernel.hpp"

namespace halqon::location::kernel {

bool avx2_available() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
#else
    return false;
#endif
}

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
