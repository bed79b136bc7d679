// The body of the likelihood kernel, included by one source file per
// instruction set; KERNEL_ENTRY names the function it defines. Every build
// does the same arithmetic in the same order, element by element: only the
// packet width differs, and the exponential is always Eigen's packet exp
// (tails go through a padded packet), so every build gives the same bits.
//
// Layout: exp_arg is bin-major (the offsets of one bin side by side), so one
// packet holds several offsets of a bin and a coded AP's terms for a code are
// one load.
#include <cmath>
#include <cstddef>
#include <cstdint>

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
#else
using Packet = ei::Packet2d;
constexpr std::size_t kWidth = 2;
inline Packet max_keep(Packet x, Packet m) { return _mm_max_pd(x, m); }
#endif

constexpr std::size_t kBlock = 256;  // bins per exp block

inline double max_keep1(double x, double m) { return x > m ? x : m; }

// The censored term for kWidth offsets of one bin.
inline Packet censored_packet(double h, const double* d, double level, double sigma, const CensoredTable& t) {
#if defined(__AVX2__)
    const __m256d pred = _mm256_sub_pd(_mm256_set1_pd(h), _mm256_loadu_pd(d));
    const __m256d z = _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(level), pred), _mm256_set1_pd(sigma));
    __m256d q = _mm256_div_pd(_mm256_sub_pd(z, _mm256_set1_pd(t.start)), _mm256_set1_pd(t.step));
    q = _mm256_max_pd(q, _mm256_setzero_pd());  // NaN gives the second operand: row 1
    q = _mm256_min_pd(q, _mm256_set1_pd(static_cast<double>(t.n - 1)));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d p = _mm256_add_pd(q, one);
    const __m256d fl = _mm256_floor_pd(p), ce = _mm256_ceil_pd(p);
    const __m256d rho = _mm256_sub_pd(one, _mm256_sub_pd(p, fl));
    const __m128i ilo = _mm256_cvttpd_epi32(fl), ihi = _mm256_cvttpd_epi32(ce);
    alignas(16) std::int32_t lo_i[4], hi_i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lo_i), ilo);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi_i), ihi);
    const double* s = t.sqrtlog - 1;  // rows count from 1
    const __m256d lo = _mm256_setr_pd(s[lo_i[0]], s[lo_i[1]], s[lo_i[2]], s[lo_i[3]]);
    const __m256d hi = _mm256_setr_pd(s[hi_i[0]], s[hi_i[1]], s[hi_i[2]], s[hi_i[3]]);
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(rho, lo), _mm256_mul_pd(_mm256_sub_pd(one, rho), hi));
    return _mm256_xor_pd(_mm256_mul_pd(v, v), _mm256_set1_pd(-0.0));
#else
    alignas(16) double lanes[kWidth];
    for (std::size_t k = 0; k < kWidth; ++k) lanes[k] = censored_log_one(h - d[k], level, sigma, t);
    return ei::ploadu<Packet>(lanes);
#endif
}

inline double term1(const ApTerms& ap, std::size_t i, std::size_t t, std::size_t r, double d,
                    const CensoredTable& table) {
    if (ap.codes) return ap.terms[ap.codes[i] * r + t];
    const double h = ap.values[i];
    if (ap.heard) {
        const double e = ap.rssi - (h - d);
        return ap.weight * (e * e);
    }
    return censored_log_one(h - d, ap.level, ap.sigma, table);
}

// Adds, in AP order, the terms of the offsets t .. t + kWidth - 1 of bin i.
inline Packet terms_packet(const Input& in, std::size_t i, std::size_t t) {
    const std::size_t r = in.offset_count;
    const double* d = in.offsets_db + t;
    const Packet pd = ei::ploadu<Packet>(d);
    Packet acc = ei::pset1<Packet>(0.0);
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const ApTerms& ap = in.aps[k];
        Packet term;
        if (ap.codes) {
            term = ei::ploadu<Packet>(ap.terms + ap.codes[i] * r + t);
        } else if (ap.heard) {
            const Packet e = ei::psub(ei::pset1<Packet>(ap.rssi), ei::psub(ei::pset1<Packet>(ap.values[i]), pd));
            term = ei::pmul(ei::pset1<Packet>(ap.weight), ei::pmul(e, e));
        } else {
            term = censored_packet(ap.values[i], d, ap.level, ap.sigma, in.table);
        }
        acc = ei::padd(acc, term);
    }
    return acc;
}

// Two bins at once, so that the long chains of two censored terms overlap;
// each bin still adds its APs in order.
inline void terms_packets2(const Input& in, std::size_t i, std::size_t t, Packet* acc) {
    const std::size_t r = in.offset_count;
    const double* d = in.offsets_db + t;
    const Packet pd = ei::ploadu<Packet>(d);
    acc[0] = acc[1] = ei::pset1<Packet>(0.0);
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const ApTerms& ap = in.aps[k];
        if (ap.codes) {
            for (std::size_t q = 0; q < 2; ++q)
                acc[q] = ei::padd(acc[q], ei::ploadu<Packet>(ap.terms + ap.codes[i + q] * r + t));
        } else if (ap.heard) {
            for (std::size_t q = 0; q < 2; ++q) {
                const Packet e =
                    ei::psub(ei::pset1<Packet>(ap.rssi), ei::psub(ei::pset1<Packet>(ap.values[i + q]), pd));
                acc[q] = ei::padd(acc[q], ei::pmul(ei::pset1<Packet>(ap.weight), ei::pmul(e, e)));
            }
        } else {
            const Packet t0 = censored_packet(ap.values[i], d, ap.level, ap.sigma, in.table);
            const Packet t1 = censored_packet(ap.values[i + 1], d, ap.level, ap.sigma, in.table);
            acc[0] = ei::padd(acc[0], t0);
            acc[1] = ei::padd(acc[1], t1);
        }
    }
}

// Only coded APs: the tight loop of the usual request.
inline Packet coded_packet(const Input& in, std::size_t i, std::size_t t) {
    const std::size_t r = in.offset_count;
    Packet acc = ei::pset1<Packet>(0.0);
    for (std::size_t k = 0; k < in.ap_count; ++k)
        acc = ei::padd(acc, ei::ploadu<Packet>(in.aps[k].terms + in.aps[k].codes[i] * r + t));
    return acc;
}

// Four bins at once: four independent sums, each still adding the APs in order.
inline void coded_packets4(const Input& in, std::size_t i, std::size_t t, Packet* acc) {
    const std::size_t r = in.offset_count;
    for (std::size_t q = 0; q < 4; ++q) acc[q] = ei::pset1<Packet>(0.0);
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const double* terms = in.aps[k].terms + t;
        const std::uint8_t* codes = in.aps[k].codes + i;
        for (std::size_t q = 0; q < 4; ++q) acc[q] = ei::padd(acc[q], ei::ploadu<Packet>(terms + codes[q] * r));
    }
}

template <bool AllCoded>
double fill_terms(const Input& in, double* exp_arg) {
    const std::size_t r = in.offset_count;
    double m = -__builtin_huge_val();
    Packet pm = ei::pset1<Packet>(m);
    std::size_t first = 0;
    if (!AllCoded && r % kWidth == 0) {
        for (; first + 2 <= in.bins; first += 2) {
            for (std::size_t t = 0; t < r; t += kWidth) {
                Packet acc[2];
                terms_packets2(in, first, t, acc);
                for (std::size_t q = 0; q < 2; ++q) {
                    ei::pstoreu(exp_arg + (first + q) * r + t, acc[q]);
                    pm = max_keep(acc[q], pm);
                }
            }
        }
    }
    if (AllCoded && r % kWidth == 0) {
        for (; first + 4 <= in.bins; first += 4) {
            for (std::size_t t = 0; t < r; t += kWidth) {
                Packet acc[4];
                coded_packets4(in, first, t, acc);
                for (std::size_t q = 0; q < 4; ++q) {
                    ei::pstoreu(exp_arg + (first + q) * r + t, acc[q]);
                    pm = max_keep(acc[q], pm);
                }
            }
        }
    }
    for (std::size_t i = first; i < in.bins; ++i) {
        double* a = exp_arg + i * r;
        std::size_t t = 0;
        for (; t + kWidth <= r; t += kWidth) {
            const Packet acc = AllCoded ? coded_packet(in, i, t) : terms_packet(in, i, t);
            ei::pstoreu(a + t, acc);
            pm = max_keep(acc, pm);
        }
        for (; t < r; ++t) {
            double acc = 0.0;
            for (std::size_t k = 0; k < in.ap_count; ++k) acc = acc + term1(in.aps[k], i, t, r, in.offsets_db[t], in.table);
            a[t] = acc;
            m = max_keep1(acc, m);
        }
    }
    alignas(32) double lanes[kWidth];
    ei::pstoreu(lanes, pm);
    for (double v : lanes) m = max_keep1(v, m);
    return m;
}

}  // namespace

void KERNEL_ENTRY(const Input& in, double* exp_arg, double* probability) {
    const std::size_t bins = in.bins, r = in.offset_count;
    bool all_coded = true;
    for (std::size_t k = 0; k < in.ap_count; ++k) all_coded = all_coded && in.aps[k].codes != nullptr;
    // The largest term over all bins and offsets; NaN terms are passed over.
    const double m = all_coded ? fill_terms<true>(in, exp_arg) : fill_terms<false>(in, exp_arg);

    const Packet pm = ei::pset1<Packet>(m);
    alignas(32) double e[kBlock * 8];
    const std::size_t per_block = r <= 8 ? kBlock : 1;  // bins whose exponentials fit in e[]
    for (std::size_t b0 = 0; b0 < bins; b0 += per_block) {
        const std::size_t nb = bins - b0 < per_block ? bins - b0 : per_block;
        for (std::size_t i = 0; i < nb; ++i) probability[b0 + i] = 0.0;
        // Values of this block, in chunks that fit e[].
        const std::size_t total = nb * r;
        const double* src = exp_arg + b0 * r;
        for (std::size_t c0 = 0; c0 < total; c0 += kBlock * 8) {
            const std::size_t n = total - c0 < kBlock * 8 ? total - c0 : kBlock * 8;
            std::size_t j = 0;
            for (; j + kWidth <= n; j += kWidth)
                ei::pstore(e + j, ei::pexp(ei::psub(ei::ploadu<Packet>(src + c0 + j), pm)));
            if (j < n) {
                alignas(32) double in4[kWidth] = {}, out4[kWidth];
                for (std::size_t q = 0; j + q < n; ++q) in4[q] = src[c0 + j + q];
                ei::pstore(out4, ei::pexp(ei::psub(ei::pload<Packet>(in4), pm)));
                for (std::size_t q = 0; j + q < n; ++q) e[j + q] = out4[q];
            }
            // Offsets added in order, bin by bin; a block of one bin may take several chunks.
            if (per_block == 1) {
                for (std::size_t q = 0; q < n; ++q) probability[b0] = probability[b0] + e[q];
            } else {
                for (std::size_t i = 0; i < nb; ++i) {
                    double p = probability[b0 + i];
                    for (std::size_t t = 0; t < r; ++t) p = p + e[i * r + t];
                    probability[b0 + i] = p;
                }
            }
        }
    }
}

}  // namespace halqon::location::kernel
