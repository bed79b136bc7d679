// What the vector kernels need of the CPU, asked once.
#pragma once

namespace halqon::runtime {

// Whether this CPU runs the kernels' vector builds, which need AVX2 and FMA.
inline bool cpu_has_avx2_fma() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
#else
    return false;
#endif
}

}  // namespace halqon::runtime
