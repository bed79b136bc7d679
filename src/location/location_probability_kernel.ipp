// The body of the likelihood kernel, included by one source file per
// instruction set; KERNEL_ENTRY names the function it defines. Every build
// does the same arithmetic in the same order, element by element: only the
// packet width and the exponential differ (the AVX2 build's uses FMA), and
// tails go through a padded packet, so a build gives each value the same bits
// whatever its packet, and the builds agree to within the exponential's ulp.
//
// Layout: exp_arg is bin-major (the offsets of one bin side by side), so one
// packet holds several offsets of a bin and a coded AP's terms for a code are
// one load.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <immintrin.h>

#include <Eigen/Core>

#include "location/location_exp_table.hpp"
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

// exp(x) for x <= 0 or NaN, within 1 ulp of std::exp; exactly 0 below
// kExpZeroBelow. Where a result or a product on the way may be subnormal,
// the scale is formed 2^1022 times too large and the result scaled back, so
// that it is rounded once more only at the end; above kExpPlainFrom no value
// comes near the subnormals. A packet with every lane below the cut is not
// computed. The builds differ in how they get there: with FMA a polynomial
// over the whole half-octave, without it a table.
constexpr double kExpZeroBelow = -745.2;  // exp(-745.2) < 2^-1075: rounds to 0
constexpr double kExpPlainFrom = -660.0;
constexpr double kExpShift = 0x1.8p52;  // rounds to a whole number in the low bits
constexpr double kExpUnbias = 0x1p-1022;

#if defined(__AVX2__)
inline int lanes_below(Packet x, double v) { return _mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_set1_pd(v), _CMP_LT_OQ)); }
inline Packet zero_below(Packet x, Packet y) {
    return _mm256_andnot_pd(_mm256_cmp_pd(x, _mm256_set1_pd(kExpZeroBelow), _CMP_LT_OQ), y);
}
constexpr int kAllLanes = 0xf;
#else
inline int lanes_below(Packet x, double v) { return _mm_movemask_pd(_mm_cmplt_pd(x, _mm_set1_pd(v))); }
inline Packet zero_below(Packet x, Packet y) { return _mm_andnot_pd(_mm_cmplt_pd(x, _mm_set1_pd(kExpZeroBelow)), y); }
constexpr int kAllLanes = 0x3;
#endif

#if defined(__AVX2__) && defined(__FMA__)
// 2^k * exp(r), k = round(x / ln 2), |r| <= ln2/2, with no table: the issue
// rate of the vector unit, not memory, bounds this pass, and a table read
// lane by lane costs more than a longer polynomial.
// - r = x - k ln2, with ln2 in two parts; the first fma is exact (x and
//   k ln2hi share their low bits and the difference is below 1/2).
// - exp(r) = 1 + (r + r^2 (1/2 + r (c3 + c4 r + ... + c12 r^9))), relative
//   error below 2^-59; tools/fit_exp_poly.py derives c3 .. c12. Estrin's
//   scheme keeps the chains short.
// - The rounding of r and of the inner sum add at most half an ulp to the
//   last add's: below 1 ulp of exp(x) in all, so within 1 ulp of std::exp.
//   About 1 value in 10 differs from it by that ulp; carrying r's rounding
//   and 1 + r exactly would bring that to 1 in 75, for about a fifth more time.
//
// The constants are whole packets, read as memory operands of the fma:
// there are too many for the registers, and the compiler would otherwise
// broadcast them again for every packet, in issue slots the arithmetic needs.
#define HALQON_EXP_PACKET(v) {v, v, v, v}
alignas(32) constexpr double kExpConst[16][4] = {
    HALQON_EXP_PACKET(0.5),  // c2, then c3 .. c12
    HALQON_EXP_PACKET(0x1.5555555555556p-3),
    HALQON_EXP_PACKET(0x1.5555555555555p-5),
    HALQON_EXP_PACKET(0x1.11111111109b5p-7),
    HALQON_EXP_PACKET(0x1.6c16c16c167e2p-10),
    HALQON_EXP_PACKET(0x1.a01a01a7c2efep-13),
    HALQON_EXP_PACKET(0x1.a01a01a47a591p-16),
    HALQON_EXP_PACKET(0x1.71de0db2f6aedp-19),
    HALQON_EXP_PACKET(0x1.27e4e1f7222b1p-22),
    HALQON_EXP_PACKET(0x1.af389ecfcb5d9p-26),
    HALQON_EXP_PACKET(0x1.1f66d948a8484p-29),
    HALQON_EXP_PACKET(0x1.71547652b82fep+0),    // 11: 1 / ln 2
    HALQON_EXP_PACKET(kExpShift),               // 12
    HALQON_EXP_PACKET(-0x1.62e42fefa39efp-1),   // 13: -ln 2, upper part
    HALQON_EXP_PACKET(-0x1.abc9e3b39803fp-56),  // 14: the rest
    HALQON_EXP_PACKET(1.0)};                    // 15
#undef HALQON_EXP_PACKET
constexpr long long kExpScaleBias = static_cast<long long>(std::uint64_t{1022 + 1023} << 52);

inline __m256d fmadd(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }

// The constants, by a pointer the compiler cannot see through (so it loads
// them where they are used instead of broadcasting their values).
inline const double* exp_consts() {
    const double* p = &kExpConst[0][0];
    asm("" : "+r"(p));
    return p;
}

// exp(r) of the reduced argument, and kd0, whose low bits hold k.
inline __m256d exp_reduced(__m256d x, __m256d& kd0) {
    const double* t = exp_consts();
    const auto c = [t](int j) { return _mm256_load_pd(t + 4 * j); };
    kd0 = fmadd(x, c(11), c(12));
    const __m256d kd = _mm256_sub_pd(kd0, c(12));
    const __m256d r = fmadd(kd, c(14), fmadd(kd, c(13), x));
    const __m256d r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2);
    const __m256d a0 = fmadd(r, c(1), c(0)), a1 = fmadd(r, c(3), c(2));
    const __m256d a2 = fmadd(r, c(5), c(4)), a3 = fmadd(r, c(7), c(6));
    const __m256d a4 = fmadd(r, c(9), c(8));
    const __m256d b0 = fmadd(r2, a1, a0), b1 = fmadd(r2, a3, a2), b2 = fmadd(r2, c(10), a4);
    const __m256d q = fmadd(r4, fmadd(r4, b2, b1), b0);
    return _mm256_add_pd(c(15), fmadd(r2, q, r));  // in [0.7, 1.5)
}

// Where some result may be subnormal, or x be NaN: the scaled way, whose
// multiplications keep a NaN a NaN. Out of line, so that the usual way keeps
// its registers.
[[gnu::noinline]] Packet exp_packet_scaled(Packet x) {
    if (lanes_below(x, kExpZeroBelow) == kAllLanes) return ei::pset1<Packet>(0.0);
    __m256d kd0;
    const __m256d y = exp_reduced(x, kd0);
    const __m256i k52 = _mm256_slli_epi64(_mm256_castpd_si256(kd0), 52);
    const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(k52, _mm256_set1_epi64x(kExpScaleBias)));
    return zero_below(x, _mm256_mul_pd(_mm256_mul_pd(y, scale), _mm256_set1_pd(kExpUnbias)));
}

inline Packet exp_nonpositive(Packet x) {
    if (_mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_set1_pd(kExpPlainFrom), _CMP_NGE_UQ)) != 0) [[unlikely]]
        return exp_packet_scaled(x);
    __m256d kd0;
    const __m256d y = exp_reduced(x, kd0);
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(y), _mm256_slli_epi64(_mm256_castpd_si256(kd0), 52)));
}
#else
// 2^(k/512) from the table (its tail added in) times a degree-4 polynomial
// of r = x - k ln2/512, |r| <= ln2/1024, with no division. ln2/512 is split in
// two, its upper part short enough that k times it is exact for every k the
// domain gives. Above kExpPlainFrom the scale is at least 2^-952: a product
// small enough to underflow there is far below half an ulp of the scale, so
// both ways give the same bits.
constexpr double kExpInvLn2N = 0x1.71547652b82fep+9;  // 512 / ln 2
constexpr double kExpLn2HiN = 0x1.62e42ff000000p-10;  // ln 2 / 512, 32 bits
constexpr double kExpLn2LoN = -0x1.718432a1b0e26p-44; // the rest
constexpr double kExpC2 = 0.5, kExpC3 = 0x1.5555555555555p-3, kExpC4 = 0x1.5555555555555p-5;
constexpr long long kExpBias = static_cast<long long>(std::uint64_t{1022} << 52);
// An entry is 16 bytes: j * 2 doubles from the table's start.
static_assert(sizeof(ExpEntry) == 16);

using IPacket = __m128i;
inline IPacket exp_ki(Packet kd0) { return _mm_castpd_si128(kd0); }
inline IPacket iadd(IPacket a, IPacket b) { return _mm_add_epi64(a, b); }
inline IPacket ishl43(IPacket a) { return _mm_slli_epi64(a, 43); }
inline IPacket iset1(long long v) { return _mm_set1_epi64x(v); }
inline Packet as_packet(IPacket a) { return _mm_castsi128_pd(a); }
inline void exp_entries(IPacket ki, IPacket& bits, Packet& tail) {
    const __m128i j = _mm_and_si128(ki, _mm_set1_epi64x(kExpTableSize - 1));
    const auto j0 = static_cast<std::size_t>(_mm_cvtsi128_si64(j));
    const auto j1 = static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(j, j)));
    bits = _mm_set_epi64x(static_cast<long long>(exp_table[j1].scale_bits), static_cast<long long>(exp_table[j0].scale_bits));
    tail = _mm_set_pd(exp_table[j1].tail, exp_table[j0].tail);
}

// Subnormal: whether some result may be subnormal (the slower, scaled way).
template <bool Subnormal>
inline Packet exp_packet(Packet x) {
    const Packet kd0 = ei::padd(ei::pmul(x, ei::pset1<Packet>(kExpInvLn2N)), ei::pset1<Packet>(kExpShift));
    const IPacket ki = exp_ki(kd0);
    const Packet kd = ei::psub(kd0, ei::pset1<Packet>(kExpShift));
    Packet r = ei::psub(x, ei::pmul(kd, ei::pset1<Packet>(kExpLn2HiN)));
    r = ei::psub(r, ei::pmul(kd, ei::pset1<Packet>(kExpLn2LoN)));
    IPacket bits;
    Packet tail;
    exp_entries(ki, bits, tail);
    IPacket sbits = iadd(bits, ishl43(ki));
    if (Subnormal) sbits = iadd(sbits, iset1(kExpBias));
    const Packet scale = as_packet(sbits);
    const Packet p34 = ei::padd(ei::pset1<Packet>(kExpC3), ei::pmul(r, ei::pset1<Packet>(kExpC4)));
    const Packet p24 = ei::padd(ei::pset1<Packet>(kExpC2), ei::pmul(r, p34));
    const Packet poly = ei::pmul(ei::pmul(r, r), p24);
    const Packet tmp = ei::padd(tail, ei::padd(r, poly));
    const Packet y = ei::padd(scale, ei::pmul(scale, tmp));
    if (!Subnormal) return y;
    return zero_below(x, ei::pmul(y, ei::pset1<Packet>(kExpUnbias)));
}

// exp of a packet of values <= 0 (or NaN); lanes below the cut are 0 and a
// packet of them all is not computed.
inline Packet exp_nonpositive(Packet x) {
    if (lanes_below(x, kExpPlainFrom) == 0) return exp_packet<false>(x);
    if (lanes_below(x, kExpZeroBelow) == kAllLanes) return ei::pset1<Packet>(0.0);
    return exp_packet<true>(x);
}
#endif

// exp(x - m) of a packet.
inline Packet exp_shifted(Packet x, Packet m) { return exp_nonpositive(ei::psub(x, m)); }

inline double max_keep1(double x, double m) { return x > m ? x : m; }

// The censored term (censored_log_scaled) in two steps. censored_prepare:
// the table position of kWidth offsets of one bin (AVX2: position + 1 and
// its row index); censored_finish: the interpolated row, squared.
#if defined(__AVX2__)
inline void censored_prepare(double h, const double* d, double level, double inv_sigma, const CensoredTable& t,
                             double* p_out, std::int32_t* row_out) {
    const __m256d pred = _mm256_sub_pd(_mm256_set1_pd(h), _mm256_loadu_pd(d));
    const __m256d z = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(level), pred), _mm256_set1_pd(inv_sigma));
    __m256d q = _mm256_mul_pd(_mm256_sub_pd(z, _mm256_set1_pd(t.start)), _mm256_set1_pd(t.inv_step));
    q = _mm256_max_pd(q, _mm256_setzero_pd());  // NaN gives the second operand: row 1
    q = _mm256_min_pd(q, _mm256_set1_pd(static_cast<double>(t.n - 1)));
    const __m256d p = _mm256_add_pd(q, _mm256_set1_pd(1.0));
    _mm256_store_pd(p_out, p);
    _mm_store_si128(reinterpret_cast<__m128i*>(row_out), _mm256_cvttpd_epi32(_mm256_floor_pd(p)));
}

// rows: the table's column with one more value after it, so that rows k and
// k + 1 are one load; on a whole row the upper one is row k again, as ceil gives.
inline Packet censored_finish(const double* p_in, const std::int32_t* row, const double* rows, const CensoredTable&) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d p = _mm256_load_pd(p_in);
    const __m256d fl = _mm256_floor_pd(p);
    const __m256d rho = _mm256_sub_pd(one, _mm256_sub_pd(p, fl));
    const double* s = rows - 1;  // rows count from 1
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s + row[0])), _mm_loadu_pd(s + row[2]), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s + row[1])), _mm_loadu_pd(s + row[3]), 1);
    const __m256d lo = _mm256_unpacklo_pd(a, b);  // rows of lanes 0 1 2 3
    const __m256d hi = _mm256_blendv_pd(_mm256_unpackhi_pd(a, b), lo, _mm256_cmp_pd(p, fl, _CMP_EQ_OQ));
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(rho, lo), _mm256_mul_pd(_mm256_sub_pd(one, rho), hi));
    return _mm256_xor_pd(_mm256_mul_pd(v, v), _mm256_set1_pd(-0.0));
}
#else
inline void censored_prepare(double h, const double* d, double level, double inv_sigma, const CensoredTable& t,
                             double* q_out, std::int32_t*) {
    for (std::size_t k = 0; k < kWidth; ++k) q_out[k] = map_position_scaled(level - (h - d[k]), inv_sigma, t);
}

inline Packet censored_finish(const double* q, const std::int32_t*, const double*, const CensoredTable& t) {
    alignas(16) double lanes[kWidth];
    for (std::size_t k = 0; k < kWidth; ++k) {
        const double v = map_interp_at(q[k], t);
        lanes[k] = -(v * v);
    }
    return ei::pload<Packet>(lanes);
}
#endif

inline double term1(const ApTerms& ap, std::size_t i, std::size_t t, std::size_t r, double d,
                    const CensoredTable& table) {
    if (ap.codes) return ap.terms[ap.codes[i] * r + t];
    const double h = ap.values[i];
    if (ap.heard) {
        const double e = ap.rssi - (h - d);
        return ap.weight * (e * e);
    }
    return censored_log_scaled(h - d, ap.level, ap.inv_sigma, table);
}

// Adds, in AP order, the terms of the offsets t .. t + kWidth - 1 of bin i.
inline Packet terms_packet(const Input& in, const double* rows, std::size_t i, std::size_t t) {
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
            alignas(32) double p[kWidth];
            alignas(16) std::int32_t row[kWidth];
            censored_prepare(ap.values[i], d, ap.level, ap.inv_sigma, in.table, p, row);
            term = censored_finish(p, row, rows, in.table);
        }
        acc = ei::padd(acc, term);
    }
    return acc;
}

constexpr std::size_t kTermValues = 256;  // values (bins x offsets) per block of the mixed path

// Mixed layers, offsets a whole number of packets: a block of bins at a time,
// each AP's terms added to the whole block before the next AP's (every value
// still adds its APs in order). The censored terms' divisions then run back
// to back and their table reads after them, instead of one long chain each.
double fill_terms_blocked(const Input& in, const double* rows, double* exp_arg) {
    const std::size_t r = in.offset_count, per_block = kTermValues / r;
    alignas(32) double p[kTermValues];
    alignas(16) std::int32_t row[kTermValues];
    Packet pm = ei::pset1<Packet>(-__builtin_huge_val());
    for (std::size_t b0 = 0; b0 < in.bins; b0 += per_block) {
        const std::size_t nb = in.bins - b0 < per_block ? in.bins - b0 : per_block, nv = nb * r;
        double* acc = exp_arg + b0 * r;
        for (std::size_t j = 0; j < nv; j += kWidth) ei::pstoreu(acc + j, ei::pset1<Packet>(0.0));
        for (std::size_t k = 0; k < in.ap_count; ++k) {
            const ApTerms& ap = in.aps[k];
            if (ap.codes) {
                for (std::size_t i = 0; i < nb; ++i) {
                    const double* terms = ap.terms + ap.codes[b0 + i] * r;
                    for (std::size_t t = 0; t < r; t += kWidth) {
                        double* a = acc + i * r + t;
                        ei::pstoreu(a, ei::padd(ei::ploadu<Packet>(a), ei::ploadu<Packet>(terms + t)));
                    }
                }
            } else if (ap.heard) {
                const Packet rssi = ei::pset1<Packet>(ap.rssi), weight = ei::pset1<Packet>(ap.weight);
                for (std::size_t i = 0; i < nb; ++i) {
                    const Packet h = ei::pset1<Packet>(ap.values[b0 + i]);
                    for (std::size_t t = 0; t < r; t += kWidth) {
                        double* a = acc + i * r + t;
                        const Packet e = ei::psub(rssi, ei::psub(h, ei::ploadu<Packet>(in.offsets_db + t)));
                        ei::pstoreu(a, ei::padd(ei::ploadu<Packet>(a), ei::pmul(weight, ei::pmul(e, e))));
                    }
                }
            } else {
                for (std::size_t i = 0; i < nb; ++i)
                    for (std::size_t t = 0; t < r; t += kWidth)
                        censored_prepare(ap.values[b0 + i], in.offsets_db + t, ap.level, ap.inv_sigma, in.table,
                                         p + i * r + t, row + i * r + t);
                for (std::size_t j = 0; j < nv; j += kWidth)
                    ei::pstoreu(acc + j, ei::padd(ei::ploadu<Packet>(acc + j), censored_finish(p + j, row + j, rows, in.table)));
            }
        }
        for (std::size_t j = 0; j < nv; j += kWidth) pm = max_keep(ei::ploadu<Packet>(acc + j), pm);
    }
    alignas(32) double lanes[kWidth];
    ei::pstoreu(lanes, pm);
    double m = -__builtin_huge_val();
    for (double v : lanes) m = max_keep1(v, m);
    return m;
}

// One offset: packets run over bins instead of offsets, a block of bins at a
// time, each AP's terms added to the whole block before the next AP's (every
// bin still adds its APs in order). Coded and censored terms stay per bin.
constexpr std::size_t kSingleBlock = 1024;

// The running maximum of a one-offset fill: packet lanes and the tail's bins.
struct SingleMax {
    Packet pm = ei::pset1<Packet>(-__builtin_huge_val());
    double m = -__builtin_huge_val();

    double value() const {
        alignas(32) double lanes[kWidth];
        ei::pstoreu(lanes, pm);
        double v = m;
        for (double x : lanes) v = max_keep1(x, v);
        return v;
    }
};

// The block of bins from b0 of a one-offset fill. With an offset of +0,
// h - d is h itself, and the subtraction is left out.
template <bool ZeroOffset>
inline void fill_single_block_with(const Input& in, std::size_t b0, double* exp_arg, SingleMax& mx) {
    constexpr std::size_t per_block = kSingleBlock;
    const double d = in.offsets_db[0];
    const Packet pd = ei::pset1<Packet>(d);
    Packet& pm = mx.pm;
    double& m = mx.m;
    const std::size_t nb = in.bins - b0 < per_block ? in.bins - b0 : per_block;
    double* acc = exp_arg + b0;
    for (std::size_t i = 0; i < nb; ++i) acc[i] = 0.0;
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const ApTerms& ap = in.aps[k];
        if (ap.codes) {
            const std::uint8_t* codes = ap.codes + b0;
            for (std::size_t i = 0; i < nb; ++i) acc[i] = acc[i] + ap.terms[codes[i]];
        } else if (ap.heard) {
            // A run of heard double layers, added packet by packet without
            // storing the sums between them.
            constexpr std::size_t kRun = 4;
            std::size_t n = 1;
            while (n < kRun && k + n < in.ap_count && !in.aps[k + n].codes && in.aps[k + n].heard) ++n;
            const double* h[kRun];
            Packet rssi[kRun], weight[kRun];
            for (std::size_t q = 0; q < n; ++q) {
                h[q] = in.aps[k + q].values + b0;
                rssi[q] = ei::pset1<Packet>(in.aps[k + q].rssi);
                weight[q] = ei::pset1<Packet>(in.aps[k + q].weight);
            }
            std::size_t i = 0;
            const auto term = [&](std::size_t q, std::size_t at) {
                const Packet hq = ei::ploadu<Packet>(h[q] + at);
                const Packet e = ei::psub(rssi[q], ZeroOffset ? hq : ei::psub(hq, pd));
                return ei::pmul(weight[q], ei::pmul(e, e));
            };
            if (n == kRun) {
                for (; i + kWidth <= nb; i += kWidth) {
                    Packet a = ei::ploadu<Packet>(acc + i);
                    a = ei::padd(a, term(0, i));
                    a = ei::padd(a, term(1, i));
                    a = ei::padd(a, term(2, i));
                    a = ei::padd(a, term(3, i));
                    ei::pstoreu(acc + i, a);
                }
            }
            for (; i + kWidth <= nb; i += kWidth) {
                Packet a = ei::ploadu<Packet>(acc + i);
                for (std::size_t q = 0; q < n; ++q) a = ei::padd(a, term(q, i));
                ei::pstoreu(acc + i, a);
            }
            for (; i < nb; ++i) {
                for (std::size_t q = 0; q < n; ++q) {
                    const ApTerms& apq = in.aps[k + q];
                    const double e = apq.rssi - (h[q][i] - d);
                    acc[i] = acc[i] + apq.weight * (e * e);
                }
            }
            k += n - 1;
        } else {
            const double* h = ap.values + b0;
            for (std::size_t i = 0; i < nb; ++i)
                acc[i] = acc[i] + censored_log_scaled(h[i] - d, ap.level, ap.inv_sigma, in.table);
        }
    }
    std::size_t i = 0;
    for (; i + kWidth <= nb; i += kWidth) pm = max_keep(ei::ploadu<Packet>(acc + i), pm);
    for (; i < nb; ++i) m = max_keep1(acc[i], m);
}

inline bool is_plus_zero(double d) { return std::bit_cast<std::uint64_t>(d) == 0; }

inline void fill_single_block(const Input& in, std::size_t b0, double* exp_arg, SingleMax& mx) {
    if (is_plus_zero(in.offsets_db[0])) {
        fill_single_block_with<true>(in, b0, exp_arg, mx);
    } else {
        fill_single_block_with<false>(in, b0, exp_arg, mx);
    }
}

double fill_terms_single(const Input& in, double* exp_arg) {
    SingleMax mx;
    for (std::size_t b0 = 0; b0 < in.bins; b0 += kSingleBlock) fill_single_block(in, b0, exp_arg, mx);
    return mx.value();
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
// R: the offset count when known at compile time (0: in.offset_count).
template <std::size_t R>
inline void coded_packets4(const Input& in, std::size_t i, std::size_t t, Packet* acc) {
    const std::size_t r = R ? R : in.offset_count;
    for (std::size_t q = 0; q < 4; ++q) acc[q] = ei::pset1<Packet>(0.0);
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const double* terms = in.aps[k].terms + t;
        const std::uint8_t* codes = in.aps[k].codes + i;
        for (std::size_t q = 0; q < 4; ++q) acc[q] = ei::padd(acc[q], ei::ploadu<Packet>(terms + codes[q] * r));
    }
}

template <bool AllCoded>
double fill_terms(const Input& in, const double* rows, double* exp_arg) {
    const std::size_t r = in.offset_count;
    double m = -__builtin_huge_val();
    Packet pm = ei::pset1<Packet>(m);
    std::size_t first = 0;
    if (AllCoded && r == 4) {  // the usual sweep
        for (; first + 4 <= in.bins; first += 4) {
            for (std::size_t t = 0; t < 4; t += kWidth) {
                Packet acc[4];
                coded_packets4<4>(in, first, t, acc);
                for (std::size_t q = 0; q < 4; ++q) {
                    ei::pstoreu(exp_arg + (first + q) * 4 + t, acc[q]);
                    pm = max_keep(acc[q], pm);
                }
            }
        }
    }
    if (AllCoded && r % kWidth == 0) {
        for (; first + 4 <= in.bins; first += 4) {
            for (std::size_t t = 0; t < r; t += kWidth) {
                Packet acc[4];
                coded_packets4<0>(in, first, t, acc);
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
            const Packet acc = AllCoded ? coded_packet(in, i, t) : terms_packet(in, rows, i, t);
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

// Each bin's share of the sum.
void divide_by_total(double* probability, std::size_t bins, double total) {
    const Packet pt = ei::pset1<Packet>(total);
    std::size_t i = 0;
    for (; i + kWidth <= bins; i += kWidth) ei::pstoreu(probability + i, ei::pdiv(ei::ploadu<Packet>(probability + i), pt));
    for (; i < bins; ++i) probability[i] = probability[i] / total;
}

double bin_sums(const Input& in, double m, const double* exp_arg, std::size_t bins, double* probability);

// From the largest term m on: the exponentials, their sums over offsets and
// each bin's share of the total.
void finish_probability(const Input& in, double m, const double* exp_arg, double* probability) {
    const std::size_t bins = in.bins, r = in.offset_count;
    const Packet pm = ei::pset1<Packet>(m);
    if (r == 1) {
        // Each bin's one exponential is its probability; the sum runs bin by
        // bin beside the next packet's exponentials.
        double total = 0.0;
        std::size_t i = 0;
        alignas(32) double lanes[kWidth];
        const Packet zero = ei::pset1<Packet>(0.0);
        for (; i + kWidth <= bins; i += kWidth) {
            const Packet p = ei::padd(zero, exp_shifted(ei::ploadu<Packet>(exp_arg + i), pm));
            ei::pstoreu(probability + i, p);
            ei::pstore(lanes, p);
            for (std::size_t q = 0; q < kWidth; ++q) total = total + lanes[q];
        }
        if (i < bins) {
            alignas(32) double in4[kWidth] = {}, out4[kWidth];
            for (std::size_t q = 0; i + q < bins; ++q) in4[q] = exp_arg[i + q];
            ei::pstore(out4, ei::padd(zero, exp_shifted(ei::pload<Packet>(in4), pm)));
            for (std::size_t q = 0; i + q < bins; ++q) {
                probability[i + q] = out4[q];
                total = total + out4[q];
            }
        }
        divide_by_total(probability, bins, total);
        return;
    }
    divide_by_total(probability, bins, bin_sums(in, m, exp_arg, bins, probability));
}

// Several offsets: each of bins bins' sum over offsets of exp(exp_arg - m)
// (bin-major), into probability; returns their sum, added in bin order.
double bin_sums(const Input& in, double m, const double* exp_arg, std::size_t bins, double* probability) {
    const std::size_t r = in.offset_count;
    const Packet pm = ei::pset1<Packet>(m);
    double total = 0.0;  // bin by bin, in order
#if defined(__AVX2__)
    if (r == 4) {
        // Four bins at a time: their packets of exponentials turned so that
        // each bin's four are added in offset order by whole packets.
        std::size_t i = 0;
        const Packet zero = ei::pset1<Packet>(0.0);
        alignas(32) double lanes[4];
        for (; i + 4 <= bins; i += 4) {
            const double* src = exp_arg + i * 4;
            const __m256d e0 = exp_shifted(_mm256_loadu_pd(src), pm), e1 = exp_shifted(_mm256_loadu_pd(src + 4), pm);
            const __m256d e2 = exp_shifted(_mm256_loadu_pd(src + 8), pm), e3 = exp_shifted(_mm256_loadu_pd(src + 12), pm);
            const __m256d t0 = _mm256_unpacklo_pd(e0, e1), t1 = _mm256_unpackhi_pd(e0, e1);
            const __m256d t2 = _mm256_unpacklo_pd(e2, e3), t3 = _mm256_unpackhi_pd(e2, e3);
            const __m256d o0 = _mm256_permute2f128_pd(t0, t2, 0x20), o1 = _mm256_permute2f128_pd(t1, t3, 0x20);
            const __m256d o2 = _mm256_permute2f128_pd(t0, t2, 0x31), o3 = _mm256_permute2f128_pd(t1, t3, 0x31);
            const __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(zero, o0), o1), o2), o3);
            _mm256_storeu_pd(probability + i, p);
            _mm256_store_pd(lanes, p);
            total = total + lanes[0];
            total = total + lanes[1];
            total = total + lanes[2];
            total = total + lanes[3];
        }
        for (; i < bins; ++i) {
            alignas(32) double e4[4];
            _mm256_store_pd(e4, exp_shifted(_mm256_loadu_pd(exp_arg + i * 4), pm));
            double p = 0.0;
            for (double v : e4) p = p + v;
            probability[i] = p;
            total = total + p;
        }
        return total;
    }
#endif
    alignas(32) double e[kBlock * 8];
    const std::size_t per_block = r <= 8 ? kBlock : 1;  // bins whose exponentials fit in e[]
    for (std::size_t b0 = 0; b0 < bins; b0 += per_block) {
        const std::size_t nb = bins - b0 < per_block ? bins - b0 : per_block;
        if (per_block == 1) probability[b0] = 0.0;
        // Values of this block, in chunks that fit e[].
        const std::size_t total_values = nb * r;
        const double* src = exp_arg + b0 * r;
        for (std::size_t c0 = 0; c0 < total_values; c0 += kBlock * 8) {
            const std::size_t n = total_values - c0 < kBlock * 8 ? total_values - c0 : kBlock * 8;
            std::size_t j = 0;
            for (; j + kWidth <= n; j += kWidth)
                ei::pstore(e + j, exp_shifted(ei::ploadu<Packet>(src + c0 + j), pm));
            if (j < n) {
                alignas(32) double in4[kWidth] = {}, out4[kWidth];
                for (std::size_t q = 0; j + q < n; ++q) in4[q] = src[c0 + j + q];
                ei::pstore(out4, exp_shifted(ei::pload<Packet>(in4), pm));
                for (std::size_t q = 0; j + q < n; ++q) e[j + q] = out4[q];
            }
            // Offsets added in order, bin by bin; a block of one bin may take several chunks.
            if (per_block == 1) {
                for (std::size_t q = 0; q < n; ++q) probability[b0] = probability[b0] + e[q];
            } else {
                for (std::size_t i = 0; i < nb; ++i) {
                    double p = 0.0;
                    for (std::size_t t = 0; t < r; ++t) p = p + e[i * r + t];
                    probability[b0 + i] = p;
                    total = total + p;
                }
            }
        }
        if (per_block == 1) total = total + probability[b0];
    }
    return total;
}

bool all_aps_coded(const Input& in) {
    for (std::size_t k = 0; k < in.ap_count; ++k)
        if (!in.aps[k].codes) return false;
    return true;
}

// int8 maps hold whole decibels, so at fine bins a bin often has every AP's
// code equal to that of the bin before it or of the bin a grid row back;
// then its terms, exponentials and sum are that bin's, bit for bit. Each
// distinct bin is worked out once: they are listed, filled and summed
// densely, and each bin then takes its own one's sum, added to the total in
// bin order.

// Bit q: bin i + q has every AP's code equal to bin i + q - back's.
inline unsigned same_codes16(const Input& in, std::size_t i, std::size_t back) {
    __m128i same = _mm_set1_epi8(-1);
    for (std::size_t k = 0; k < in.ap_count; ++k) {
        const std::uint8_t* c = in.aps[k].codes + i;
        same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(c - back))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(same));
}

inline bool same_codes(const Input& in, std::size_t i, std::size_t back) {
    for (std::size_t k = 0; k < in.ap_count; ++k)
        if (in.aps[k].codes[i] != in.aps[k].codes[i - back]) return false;
    return true;
}

// first: the first bin of each distinct one, in bin order; of: each bin's
// distinct one. Returns their count, or bins (the lists unfinished) when
// too few of the first few thousand bins repeat another.
std::size_t coded_distinct(const Input& in, std::uint32_t* first, std::uint32_t* of) {
    const std::size_t bins = in.bins, row = in.row_bins < bins ? in.row_bins : 0;
    std::uint32_t u = 0, prev = 0;
    const auto take = [&](std::size_t i, bool left, bool up) {
        // Read whether or not it is wanted (of[i] is in range), so that the
        // choice below needs no branch.
        const std::uint32_t back = of[up ? i - row : i];
        const std::uint32_t above = up ? back : u;
        const std::uint32_t cur = left ? prev : above;
        first[u] = static_cast<std::uint32_t>(i);
        u += !left && !up ? 1u : 0u;
        of[i] = cur;
        prev = cur;
    };
    take(0, false, false);
    std::size_t i = 1;
    bool probed = false;
    for (; i + 16 <= bins; i += 16) {
        if (!probed && i >= 4096) {
            probed = true;
            if (u * 5 > i * 3) return bins;  // under 40 %
        }
        const unsigned left = same_codes16(in, i, 1);
        unsigned up = 0;
        if (row != 0 && i >= row) {
            up = same_codes16(in, i, row);
        } else if (row != 0) {
            for (unsigned q = 0; q < 16; ++q)
                if (i + q >= row && same_codes(in, i + q, row)) up |= 1u << q;
        }
        if (left == 0xffffu) {  // the whole group repeats the bin before it
            for (unsigned q = 0; q < 16; ++q) of[i + q] = prev;
            continue;
        }
        for (unsigned q = 0; q < 16; ++q) take(i + q, (left >> q) & 1u, (up >> q) & 1u);
    }
    for (; i < bins; ++i) take(i, same_codes(in, i, 1), row != 0 && i >= row && same_codes(in, i, row));
    return u;
}

// The terms of the listed bins, side by side in out (bin-major), as
// fill_terms<true> gives them; returns the largest.
double fill_coded_listed(const Input& in, const std::uint32_t* bin, std::size_t u, double* out) {
    const std::size_t r = in.offset_count;
    double m = -__builtin_huge_val();
    Packet pm = ei::pset1<Packet>(m);
    std::size_t j = 0;
    if (r % kWidth == 0) {
        for (; j + 4 <= u; j += 4) {
            for (std::size_t t = 0; t < r; t += kWidth) {
                Packet acc[4];
                for (std::size_t q = 0; q < 4; ++q) acc[q] = ei::pset1<Packet>(0.0);
                for (std::size_t k = 0; k < in.ap_count; ++k) {
                    const double* terms = in.aps[k].terms + t;
                    const std::uint8_t* codes = in.aps[k].codes;
                    for (std::size_t q = 0; q < 4; ++q)
                        acc[q] = ei::padd(acc[q], ei::ploadu<Packet>(terms + codes[bin[j + q]] * r));
                }
                for (std::size_t q = 0; q < 4; ++q) {
                    ei::pstoreu(out + (j + q) * r + t, acc[q]);
                    pm = max_keep(acc[q], pm);
                }
            }
        }
    }
    for (; j < u; ++j) {
        const std::size_t i = bin[j];
        double* a = out + j * r;
        std::size_t t = 0;
        for (; t + kWidth <= r; t += kWidth) {
            const Packet acc = coded_packet(in, i, t);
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

// Coded layers, several offsets. Returns false, having done nothing, where
// too few bins repeat another to pay for the listing: a distinct bin costs
// more here than a bin of the plain path, and about half the bins must
// repeat another to break even.
bool coded_by_distinct(const Input& in, double* exp_arg, double* probability) {
    const std::size_t bins = in.bins;
    if (bins < 2 || bins >= 0xffffffffu) return false;
    thread_local std::vector<std::uint32_t> first, of;
    thread_local std::vector<double> sums;
    if (of.size() < bins) {
        first.resize(bins);
        of.resize(bins);
    }
    const std::size_t u = coded_distinct(in, first.data(), of.data());
    if (u > bins / 2) return false;
    if (sums.size() < u) sums.resize(u);
    const double m = fill_coded_listed(in, first.data(), u, exp_arg);
    bin_sums(in, m, exp_arg, u, sums.data());
    const std::uint32_t* o = of.data();
    double* ps = sums.data();
    double total = 0.0;
    for (std::size_t i = 0; i < bins; ++i) total = total + ps[o[i]];
    // Equal sums have equal shares: each distinct one is divided once.
    divide_by_total(ps, u, total);
    for (std::size_t i = 0; i < bins; ++i) probability[i] = ps[o[i]];
    // A huge grid's lists are not kept.
    if (of.size() > (std::size_t{1} << 22)) {
        first = {};
        of = {};
        sums = {};
    }
    return true;
}

}  // namespace

void KERNEL_ENTRY(const Input& in, double* exp_arg, double* probability) {
    const std::size_t r = in.offset_count;
    const bool all_coded = all_aps_coded(in);
    std::vector<double> rows;
    if (!all_coded) {
        rows.assign(in.table.sqrtlog, in.table.sqrtlog + in.table.n);
        rows.push_back(0.0);
    }
    // The largest term over all bins and offsets; NaN terms are passed over.
    if (all_coded && r > 1 && coded_by_distinct(in, exp_arg, probability)) return;
    double m;
    if (all_coded) {
        m = fill_terms<true>(in, nullptr, exp_arg);
    } else if (r == 1) {
        m = fill_terms_single(in, exp_arg);
    } else if (r != 0 && r % kWidth == 0 && r <= kTermValues) {
        m = fill_terms_blocked(in, rows.data(), exp_arg);
    } else {
        m = fill_terms<false>(in, rows.data(), exp_arg);
    }
    finish_probability(in, m, exp_arg, probability);
}

void MANY_ENTRY(const Input* const* in, std::size_t n, double* const* exp_arg, double* const* probability) {
    // Those of one offset, not all coded, on the grid of the first such one
    // fill block by block: each block of bins goes through all of them before
    // the next, so the layers they share are read once a block. Each one's
    // arithmetic is that of KERNEL_ENTRY; the others run alone.
    std::vector<std::size_t> together;
    for (std::size_t c = 0; c < n; ++c) {
        if (!all_aps_coded(*in[c]) && in[c]->offset_count == 1 && (together.empty() || in[c]->bins == in[together[0]]->bins)) {
            together.push_back(c);
        } else {
            KERNEL_ENTRY(*in[c], exp_arg[c], probability[c]);
        }
    }
    if (together.empty()) return;
    std::vector<SingleMax> mx(together.size());
    for (std::size_t b0 = 0; b0 < in[together[0]]->bins; b0 += kSingleBlock)
        for (std::size_t j = 0; j < together.size(); ++j)
            fill_single_block(*in[together[j]], b0, exp_arg[together[j]], mx[j]);
    for (std::size_t j = 0; j < together.size(); ++j) {
        const std::size_t c = together[j];
        finish_probability(*in[c], mx[j].value(), exp_arg[c], probability[c]);
    }
}

void EXP_ENTRY(const double* x, std::size_t n, double* y) {
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) ei::pstoreu(y + i, exp_nonpositive(ei::ploadu<Packet>(x + i)));
    if (i < n) {
        alignas(32) double in4[kWidth] = {}, out4[kWidth];
        for (std::size_t q = 0; i + q < n; ++q) in4[q] = x[i + q];
        ei::pstore(out4, exp_nonpositive(ei::pload<Packet>(in4)));
        for (std::size_t q = 0; i + q < n; ++q) y[i + q] = out4[q];
    }
}

void IMAGE_ENTRY(double* v, std::size_t n) {
    // The largest value; max_keep passes over NaN, and the order does not matter.
    Packet pm = ei::pset1<Packet>(-__builtin_huge_val());
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) pm = max_keep(ei::ploadu<Packet>(v + i), pm);
    double m = -__builtin_huge_val();
    for (; i < n; ++i) m = max_keep1(v[i], m);
    alignas(32) double lanes[kWidth];
    ei::pstoreu(lanes, pm);
    for (double x : lanes) m = max_keep1(x, m);
    const Packet pm2 = ei::pset1<Packet>(m), one = ei::pset1<Packet>(1.0), twenty = ei::pset1<Packet>(20.0);
    for (i = 0; i + kWidth <= n; i += kWidth)
        ei::pstoreu(v + i, ei::pmul(twenty, ei::psub(one, ei::pdiv(ei::ploadu<Packet>(v + i), pm2))));
    for (; i < n; ++i) v[i] = 20 * (1 - v[i] / m);
}

}  // namespace halqon::location::kernel
