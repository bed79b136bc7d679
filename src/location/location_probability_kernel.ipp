// The body of the likelihood kernel, included by one source file per
// instruction set. KERNEL_ENTRY names the function it defines. Every path does
// the same arithmetic in the same order, element by element: only the packet
// width differs, and the exponential is always Eigen's packet exp (tails go
// through a padded packet), so every path gives the same bits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include <Eigen/Core>

#include "location/location_probability_kernel.hpp"

namespace halqon::location::kernel {
namespace {

namespace ei = Eigen::internal;

#if defined(__AVX2__)
using Packet = ei::Packet4d;
constexpr std::size_t kWidth = 4;
inline Packet max_keep(Packet x, Packet m) { return _mm256_max_pd(x, m); }  // m where x is NaN
// Four table reads; the masked form leaves nothing uninitialised.
inline __m256d gather4(const double* base, __m128i idx) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, idx, all, 8);
}
#else
using Packet = ei::Packet2d;
constexpr std::size_t kWidth = 2;
inline Packet max_keep(Packet x, Packet m) { return _mm_max_pd(x, m); }
#endif

constexpr std::size_t kBlock = 512;

inline std::size_t block_len(std::size_t bins, std::size_t b0) { return bins - b0 < kBlock ? bins - b0 : kBlock; }

// Plain loops rather than library templates: nothing here may share an
// out-of-line instantiation with another instruction set's build.
inline void zero(double* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0;
}

inline double max_keep1(double x, double m) { return x > m ? x : m; }

void add_coded(double* a, const std::uint8_t* codes, const double* terms, std::size_t n) {
    std::size_t i = 0;
#if defined(__AVX2__)
    for (; i + 4 <= n; i += 4) {
        std::int32_t four;
        std::memcpy(&four, codes + i, 4);
        const __m128i idx = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
        const __m256d t = gather4(terms, idx);
        _mm256_storeu_pd(a + i, _mm256_add_pd(_mm256_loadu_pd(a + i), t));
    }
#endif
    for (; i < n; ++i) a[i] = a[i] + terms[codes[i]];
}

void add_heard(double* a, const double* h, std::size_t n, double d, double weight, double rssi) {
    std::size_t i = 0;
    const Packet pd = ei::pset1<Packet>(d), pw = ei::pset1<Packet>(weight), pr = ei::pset1<Packet>(rssi);
    for (; i + kWidth <= n; i += kWidth) {
        const Packet e = ei::psub(pr, ei::psub(ei::ploadu<Packet>(h + i), pd));
        ei::pstoreu(a + i, ei::padd(ei::ploadu<Packet>(a + i), ei::pmul(pw, ei::pmul(e, e))));
    }
    for (; i < n; ++i) {
        const double e = rssi - (h[i] - d);
        a[i] = a[i] + weight * (e * e);
    }
}

void add_censored(double* a, const double* h, std::size_t n, double d, double level, double sigma,
                  const CensoredTable& t) {
    std::size_t i = 0;
#if defined(__AVX2__)
    const __m256d pd = _mm256_set1_pd(d), plevel = _mm256_set1_pd(level), psigma = _mm256_set1_pd(sigma);
    const __m256d pstart = _mm256_set1_pd(t.start), pstep = _mm256_set1_pd(t.step);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d last = _mm256_set1_pd(static_cast<double>(t.n - 1));
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m128i one_i = _mm_set1_epi32(1);
    for (; i + 4 <= n; i += 4) {
        const __m256d pred = _mm256_sub_pd(_mm256_loadu_pd(h + i), pd);
        const __m256d z = _mm256_div_pd(_mm256_sub_pd(plevel, pred), psigma);
        __m256d q = _mm256_div_pd(_mm256_sub_pd(z, pstart), pstep);
        q = _mm256_max_pd(q, zero);  // NaN gives the second operand: row 1
        q = _mm256_min_pd(q, last);
        const __m256d p = _mm256_add_pd(q, one);
        const __m256d fl = _mm256_floor_pd(p), ce = _mm256_ceil_pd(p);
        const __m256d rho = _mm256_sub_pd(one, _mm256_sub_pd(p, fl));
        const __m128i ilo = _mm_sub_epi32(_mm256_cvttpd_epi32(fl), one_i);
        const __m128i ihi = _mm_sub_epi32(_mm256_cvttpd_epi32(ce), one_i);
        const __m256d lo = gather4(t.sqrtlog, ilo);
        const __m256d hi = gather4(t.sqrtlog, ihi);
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(rho, lo), _mm256_mul_pd(_mm256_sub_pd(one, rho), hi));
        const __m256d term = _mm256_xor_pd(_mm256_mul_pd(v, v), sign);
        _mm256_storeu_pd(a + i, _mm256_add_pd(_mm256_loadu_pd(a + i), term));
    }
#endif
    for (; i < n; ++i) a[i] = a[i] + censored_log_one(h[i] - d, level, sigma, t);
}

double block_max(const double* a, std::size_t n, double m) {
    std::size_t i = 0;
    if (n >= kWidth) {
        Packet pm = ei::pset1<Packet>(m);
        for (; i + kWidth <= n; i += kWidth) pm = max_keep(ei::ploadu<Packet>(a + i), pm);
        alignas(32) double lanes[kWidth];
        ei::pstoreu(lanes, pm);
        for (double v : lanes) m = max_keep1(v, m);
    }
    for (; i < n; ++i) m = max_keep1(a[i], m);
    return m;
}

// p[i] += exp(a[i] - m), tails through a padded packet.
void add_exp(double* p, const double* a, std::size_t n, double m) {
    const Packet pm = ei::pset1<Packet>(m);
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Packet e = ei::pexp(ei::psub(ei::ploadu<Packet>(a + i), pm));
        ei::pstoreu(p + i, ei::padd(ei::ploadu<Packet>(p + i), e));
    }
    if (i < n) {
        double in[kWidth] = {}, out[kWidth];
        for (std::size_t k = 0; i + k < n; ++k) in[k] = a[i + k];
        ei::pstoreu(out, ei::pexp(ei::psub(ei::ploadu<Packet>(in), pm)));
        for (std::size_t k = 0; i + k < n; ++k) p[i + k] = p[i + k] + out[k];
    }
}

}  // namespace

void KERNEL_ENTRY(const Input& in, double* exp_arg, double* probability) {
    const std::size_t bins = in.bins, offsets = in.offset_count;
    // The largest term over all bins and offsets; NaN terms are passed over.
    double m = -__builtin_huge_val();
    for (std::size_t b0 = 0; b0 < bins; b0 += kBlock) {
        const std::size_t n = block_len(bins, b0);
        for (std::size_t t = 0; t < offsets; ++t) zero(exp_arg + t * bins + b0, n);
        for (std::size_t k = 0; k < in.ap_count; ++k) {
            const ApTerms& ap = in.aps[k];
            for (std::size_t t = 0; t < offsets; ++t) {
                double* a = exp_arg + t * bins + b0;
                const double d = in.offsets_db[t];
                if (ap.codes) {
                    add_coded(a, ap.codes + b0, ap.terms + 256 * t, n);
                } else if (ap.heard) {
                    add_heard(a, ap.values + b0, n, d, ap.weight, ap.rssi);
                } else {
                    add_censored(a, ap.values + b0, n, d, ap.level, ap.sigma, in.table);
                }
            }
        }
        for (std::size_t t = 0; t < offsets; ++t) m = block_max(exp_arg + t * bins + b0, n, m);
    }
    for (std::size_t b0 = 0; b0 < bins; b0 += kBlock) {
        const std::size_t n = block_len(bins, b0);
        zero(probability + b0, n);
        for (std::size_t t = 0; t < offsets; ++t) add_exp(probability + b0, exp_arg + t * bins + b0, n, m);
    }
}

}  // namespace halqon::location::kernel
