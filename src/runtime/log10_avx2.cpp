// The bulk base-10 logarithm with AVX2 and FMA: the C library's double log,
// operation for operation as its FMA build runs it (the variant it picks on a
// CPU with AVX2 and FMA), then the three products of log10_split. Lanes whose
// value is zero, negative, subnormal or not finite take the scalar path.
#include "runtime/log10.hpp"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace halqon::runtime::detail {
namespace {

// log(c) and 1/c at the centres c of 128 subintervals of [0x1.6p-1, 0x1.6p0):
// the C library's table.
struct Centre {
    // The order matters: log_table loads both fields as one pair, and its unpacklo picks the first
    // (invc) and its unpackhi the second (logc).
    double invc, logc;
};
// Entry j serves mantissas whose bits start at kOff + (j << 45), so the position is the key and
// entries cannot be reordered. Entry 0 starts at 0.6875 and entry 80 at exactly 1.0. The 16-byte
// alignment is required by the _mm_load_pd calls in log_table.
alignas(16) constexpr Centre kTable[128] = {
    {0x1.734f0c3e0de9fp+0, -0x1.7cc7f79e69000p-2}, {0x1.713786a2ce91fp+0, -0x1.76feec20d0000p-2},
    {0x1.6f26008fab5a0p+0, -0x1.713e31351e000p-2}, {0x1.6d1a61f138c7dp+0, -0x1.6b85b38287800p-2},
    {0x1.6b1490bc5b4d1p+0, -0x1.65d5590807800p-2}, {0x1.69147332f0cbap+0, -0x1.602d076180000p-2},
    {0x1.6719f18224223p+0, -0x1.5a8ca86909000p-2}, {0x1.6524f99a51ed9p+0, -0x1.54f4356035000p-2},
    {0x1.63356aa8f24c4p+0, -0x1.4f637c36b4000p-2}, {0x1.614b36b9ddc14p+0, -0x1.49da7fda85000p-2},
    {0x1.5f66452c65c4cp+0, -0x1.445923989a800p-2}, {0x1.5d867b5912c4fp+0, -0x1.3edf439b0b800p-2},
    {0x1.5babccb5b90dep+0, -0x1.396ce448f7000p-2}, {0x1.59d61f2d91a78p+0, -0x1.3401e17bda000p-2},
    {0x1.5805612465687p+0, -0x1.2e9e2ef468000p-2}, {0x1.56397cee76bd3p+0, -0x1.2941b3830e000p-2},
    {0x1.54725e2a77f93p+0, -0x1.23ec58cda8800p-2}, {0x1.52aff42064583p+0, -0x1.1e9e129279000p-2},
    {0x1.50f22dbb2bddfp+0, -0x1.1956d2b48f800p-2}, {0x1.4f38f4734ded7p+0, -0x1.141679ab9f800p-2},
    {0x1.4d843cfde2840p+0, -0x1.0edd094ef9800p-2}, {0x1.4bd3ec078a3c8p+0, -0x1.09aa518db1000p-2},
    {0x1.4a27fc3e0258ap+0, -0x1.047e65263b800p-2}, {0x1.4880524d48434p+0, -0x1.feb224586f000p-3},
    {0x1.46dce1b192d0bp+0, -0x1.f474a7517b000p-3}, {0x1.453d9d3391854p+0, -0x1.ea4443d103000p-3},
    {0x1.43a2744b4845ap+0, -0x1.e020d44e9b000p-3}, {0x1.420b54115f8fbp+0, -0x1.d60a22977f000p-3},
    {0x1.40782da3ef4b1p+0, -0x1.cc00104959000p-3}, {0x1.3ee8f5d57fe8fp+0, -0x1.c202956891000p-3},
    {0x1.3d5d9a00b4ce9p+0, -0x1.b81178d811000p-3}, {0x1.3bd60c010c12bp+0, -0x1.ae2c9ccd3d000p-3},
    {0x1.3a5242b75dab8p+0, -0x1.a45402e129000p-3}, {0x1.38d22cd9fd002p+0, -0x1.9a877681df000p-3},
    {0x1.3755bc5847a1cp+0, -0x1.90c6d69483000p-3}, {0x1.35dce49ad36e2p+0, -0x1.87120a645c000p-3},
    {0x1.34679984dd440p+0, -0x1.7d68fb4143000p-3}, {0x1.32f5cceffcb24p+0, -0x1.73cb83c627000p-3},
    {0x1.3187775a10d49p+0, -0x1.6a39a9b376000p-3}, {0x1.301c8373e3990p+0, -0x1.60b3154b7a000p-3},
    {0x1.2eb4ebb95f841p+0, -0x1.5737d76243000p-3}, {0x1.2d50a0219a9d1p+0, -0x1.4dc7b8fc23000p-3},
    {0x1.2bef9a8b7fd2ap+0, -0x1.4462c51d20000p-3}, {0x1.2a91c7a0c1babp+0, -0x1.3b08abc830000p-3},
    {0x1.293726014b530p+0, -0x1.31b996b490000p-3}, {0x1.27dfa5757a1f5p+0, -0x1.2875490a44000p-3},
    {0x1.268b39b1d3bbfp+0, -0x1.1f3b9f879a000p-3}, {0x1.2539d838ff5bdp+0, -0x1.160c8252ca000p-3},
    {0x1.23eb7aac9083bp+0, -0x1.0ce7f57f72000p-3}, {0x1.22a012ba940b6p+0, -0x1.03cdc49fea000p-3},
    {0x1.2157996cc4132p+0, -0x1.f57bdbc4b8000p-4}, {0x1.201201dd2fc9bp+0, -0x1.e370896404000p-4},
    {0x1.1ecf4494d480bp+0, -0x1.d17983ef94000p-4}, {0x1.1d8f5528f6569p+0, -0x1.bf9674ed8a000p-4},
    {0x1.1c52311577e7cp+0, -0x1.adc79202f6000p-4}, {0x1.1b17c74cb26e9p+0, -0x1.9c0c3e7288000p-4},
    {0x1.19e010c2c1ab6p+0, -0x1.8a646b372c000p-4}, {0x1.18ab07bb670bdp+0, -0x1.78d01b3ac0000p-4},
    {0x1.1778a25efbcb6p+0, -0x1.674f145380000p-4}, {0x1.1648d354c31dap+0, -0x1.55e0e6d878000p-4},
    {0x1.151b990275fddp+0, -0x1.4485cdea1e000p-4}, {0x1.13f0ea432d24cp+0, -0x1.333d94d6aa000p-4},
    {0x1.12c8b7210f9dap+0, -0x1.22079f8c56000p-4}, {0x1.11a3028ecb531p+0, -0x1.10e4698622000p-4},
    {0x1.107fbda8434afp+0, -0x1.ffa6c6ad20000p-5}, {0x1.0f5ee0f4e6bb3p+0, -0x1.dda8d4a774000p-5},
    {0x1.0e4065d2a9fcep+0, -0x1.bbcece4850000p-5}, {0x1.0d244632ca521p+0, -0x1.9a1894012c000p-5},
    {0x1.0c0a77ce2981ap+0, -0x1.788583302c000p-5}, {0x1.0af2f83c636d1p+0, -0x1.5715e67d68000p-5},
    {0x1.09ddb98a01339p+0, -0x1.35c8a49658000p-5}, {0x1.08cabaf52e7dfp+0, -0x1.149e364154000p-5},
    {0x1.07b9f2f4e28fbp+0, -0x1.e72c082eb8000p-6}, {0x1.06ab58c358f19p+0, -0x1.a55f152528000p-6},
    {0x1.059eea5ecf92cp+0, -0x1.63d62cf818000p-6}, {0x1.04949cdd12c90p+0, -0x1.228fb8caa0000p-6},
    {0x1.038c6c6f0ada9p+0, -0x1.c317b20f90000p-7}, {0x1.02865137932a9p+0, -0x1.419355daa0000p-7},
    {0x1.0182427ea7348p+0, -0x1.81203c2ec0000p-8}, {0x1.008040614b195p+0, -0x1.0040979240000p-9},
    {0x1.fe01ff726fa1ap-1, 0x1.feff384900000p-9}, {0x1.fa11cc261ea74p-1, 0x1.7dc41353d0000p-7},
    {0x1.f6310b081992ep-1, 0x1.3cea3c4c28000p-6}, {0x1.f25f63ceeadcdp-1, 0x1.b9fc114890000p-6},
    {0x1.ee9c8039113e7p-1, 0x1.1b0d8ce110000p-5}, {0x1.eae8078cbb1abp-1, 0x1.58a5bd001c000p-5},
    {0x1.e741aa29d0c9bp-1, 0x1.95c8340d88000p-5}, {0x1.e3a91830a99b5p-1, 0x1.d276aef578000p-5},
    {0x1.e01e009609a56p-1, 0x1.07598e598c000p-4}, {0x1.dca01e577bb98p-1, 0x1.253f5e30d2000p-4},
    {0x1.d92f20b7c9103p-1, 0x1.42edd8b380000p-4}, {0x1.d5cac66fb5ccep-1, 0x1.606598757c000p-4},
    {0x1.d272caa5ede9dp-1, 0x1.7da76356a0000p-4}, {0x1.cf26e3e6b2ccdp-1, 0x1.9ab434e1c6000p-4},
    {0x1.cbe6da2a77902p-1, 0x1.b78c7bb0d6000p-4}, {0x1.c8b266d37086dp-1, 0x1.d431332e72000p-4},
    {0x1.c5894bd5d5804p-1, 0x1.f0a3171de6000p-4}, {0x1.c26b533bb9f8cp-1, 0x1.067152b914000p-3},
    {0x1.bf583eeece73fp-1, 0x1.147858292b000p-3}, {0x1.bc4fd75db96c1p-1, 0x1.2266ecdca3000p-3},
    {0x1.b951e0c864a28p-1, 0x1.303d7a6c55000p-3}, {0x1.b65e2c5ef3e2cp-1, 0x1.3dfc33c331000p-3},
    {0x1.b374867c9888bp-1, 0x1.4ba366b7a8000p-3}, {0x1.b094b211d304ap-1, 0x1.5933928d1f000p-3},
    {0x1.adbe885f2ef7ep-1, 0x1.66acd2418f000p-3}, {0x1.aaf1d31603da2p-1, 0x1.740f8ec669000p-3},
    {0x1.a82e63fd358a7p-1, 0x1.815c0f51af000p-3}, {0x1.a5740ef09738bp-1, 0x1.8e92954f68000p-3},
    {0x1.a2c2a90ab4b27p-1, 0x1.9bb3602f84000p-3}, {0x1.a01a01393f2d1p-1, 0x1.a8bed1c2c0000p-3},
    {0x1.9d79f24db3c1bp-1, 0x1.b5b515c01d000p-3}, {0x1.9ae2505c7b190p-1, 0x1.c2967ccbcc000p-3},
    {0x1.9852ef297ce2fp-1, 0x1.cf635d5486000p-3}, {0x1.95cbaeea44b75p-1, 0x1.dc1bd3446c000p-3},
    {0x1.934c69de74838p-1, 0x1.e8c01b8cfe000p-3}, {0x1.90d4f2f6752e6p-1, 0x1.f5509c0179000p-3},
    {0x1.8e6528effd79dp-1, 0x1.00e6c121fb800p-2}, {0x1.8bfce9fcc007cp-1, 0x1.071b80e93d000p-2},
    {0x1.899c0dabec30ep-1, 0x1.0d46b9e867000p-2}, {0x1.87427aa2317fbp-1, 0x1.13687334bd000p-2},
    {0x1.84f00acb39a08p-1, 0x1.1980d67234800p-2}, {0x1.82a49e8653e55p-1, 0x1.1f8ffe0cc8000p-2},
    {0x1.8060195f40260p-1, 0x1.2595fd7636800p-2}, {0x1.7e22563e0a329p-1, 0x1.2b9300914a800p-2},
    {0x1.7beb377dcb5adp-1, 0x1.3187210436000p-2}, {0x1.79baa679725c2p-1, 0x1.377266dec1800p-2},
    {0x1.77907f2170657p-1, 0x1.3d54ffbaf3000p-2}, {0x1.756cadbd6130cp-1, 0x1.432eee32fe000p-2},
};
// Each entry is read by a single aligned 16-byte load; an extra field would change the stride and
// break those loads.
static_assert(sizeof(Centre) == 16);

// ln 2 in two parts. The low 11 bits of kLn2Hi are zero, and the logc values end in zeros too, so
// for the k of -1, 0 or 1 seen here k * kLn2Hi + logc is exact. kLn2Lo supplies the rest of ln 2.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
// log1p(r) - r on |r| < 1/256, from r^2 on.
constexpr double kA0 = -0x1.0000000000001p-1, kA1 = 0x1.555555551305bp-2, kA2 = -0x1.fffffffeb4590p-3,
                 kA3 = 0x1.999b324f10111p-3, kA4 = -0x1.55575e506c89fp-3;
// log(1 + r) - r near 1 (B0 is -1/2).
constexpr double kB[11] = {-0x1.0000000000000p-1, 0x1.5555555555577p-2,  -0x1.ffffffffffdcbp-3,
                           0x1.999999995dd0cp-3,  -0x1.55555556745a7p-3, 0x1.24924a344de30p-3,
                           -0x1.fffffa4423d65p-4, 0x1.c7184282ad6cap-4,  -0x1.999eb43b068ffp-4,
                           0x1.78182f7afd085p-4,  -0x1.5521375d145cdp-4};
// Bits of 1 - 2^-4 and 1 + 0x1.09p-4: the log's near-1 interval [kNearLo, kNearHi).
constexpr std::int64_t kNearLo = 0x3fee000000000000, kNearHi = 0x3ff1090000000000;
// Bits of 0x1.6p-1 = 0.6875, the lower end of the table. Subtracting them makes the exponent field
// of the difference the power of two to take out, and its top mantissa bits the table index.
constexpr std::int64_t kOff = 0x3fe6000000000000;

// The products and sums below are each one rounding, as the library's are;
// the build has contraction off, so only the written fma are fused.
inline __m256d fma(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
inline __m256d c(double v) { return _mm256_set1_pd(v); }
inline __m256i ci(std::int64_t v) { return _mm256_set1_epi64x(v); }

// Whole numbers |v| < 2^51 in 64-bit lanes to doubles, exactly.
inline __m256d to_double(__m256i v) {
    // AVX2 has no conversion from 64-bit integers to doubles. Between 2^52 and 2^53 neighbouring
    // doubles differ by 1, so adding v to the bits of 0x1.8p52 adds v to its value, and the
    // subtraction leaves v. For v = -1 the bits become 0x4337ffffffffffff, which is 0x1.8p52 - 1.
    const __m256i magic = ci(0x4338000000000000);  // 0x1.8p52
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, magic)), c(0x1.8p52));
}

// log(f) for f in [0.5, 2) outside the near-1 interval.
inline __m256d log_table(__m256i ix) {
    // Writes f as z * 2^k with z in [0.6875, 1.375), so that log(f) = k * ln 2 + log(c) + log(z /
    // c). For f = 1.5 the bits 0x3ff8... less kOff give 0x0012..., hence k = 1, i = 16 and z =
    // 0.75.
    const __m256i tmp = _mm256_sub_epi64(ix, ci(kOff));
    // The mask keeps the index within 0..127 whatever the lane holds. AVX2 also lacks a 64-bit
    // arithmetic right shift, so k below is sign-extended from 12 bits by hand: for f = 0.5 the
    // shift gives 0xfff, the xor 0x7ff, and subtracting 0x800 gives -1.
    const __m256i i = _mm256_and_si256(_mm256_srli_epi64(tmp, 45), ci(127));
    // tmp >> 52, arithmetic.
    const __m256i k = _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(tmp, 52), ci(0x800)), ci(0x800));
    // Takes k off the exponent of f and leaves the mantissa alone, so z is exact.
    const __m256i iz = _mm256_sub_epi64(ix, _mm256_and_si256(tmp, ci(static_cast<std::int64_t>(0xfff0000000000000ULL))));
    // Four 16-byte loads and two shuffles: cheaper than two gathers on some CPUs.
    alignas(32) std::int64_t slot[4];
    // The indices go through memory because each load below needs its index as an ordinary
    // integer.
    _mm256_store_si256(reinterpret_cast<__m256i*>(slot), i);
    // Entries 0 and 2 are paired here, and 1 and 3 below, because the unpack instructions work
    // within each 128-bit half. This pairing brings the results out in lane order 0, 1, 2, 3.
    const __m256d e02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kTable[slot[0]].invc)),
                                             _mm_load_pd(&kTable[slot[2]].invc), 1);
    const __m256d e13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kTable[slot[1]].invc)),
                                             _mm_load_pd(&kTable[slot[3]].invc), 1);
    const __m256d invc = _mm256_unpacklo_pd(e02, e13);
    const __m256d logc = _mm256_unpackhi_pd(e02, e13);
    const __m256d z = _mm256_castsi256_pd(iz);
    // z / c - 1 with a single rounding. The product is close to 1, so rounding it before the
    // subtraction would lose the low bits of r.
    const __m256d r = fma(z, invc, c(-1.0));
    const __m256d kd = to_double(k);
    const __m256d w = fma(kd, c(kLn2Hi), logc);
    const __m256d hi = _mm256_add_pd(w, r);
    // (w - hi) + r recovers what rounding dropped from hi = w + r. The order of operations is
    // essential: algebraically the expression is zero, and regrouping it would throw the
    // correction away.
    const __m256d lo = fma(kd, c(kLn2Lo), _mm256_add_pd(_mm256_sub_pd(w, hi), r));
    const __m256d r2 = _mm256_mul_pd(r, r);
    // kA1 + kA2 * r + (kA3 + kA4 * r) * r^2. Another grouping of the same polynomial would round
    // differently and could change the last bit.
    const __m256d p = fma(fma(r, c(kA4), c(kA3)), r2, fma(r, c(kA2), c(kA1)));
    // The small terms are gathered first and hi is added last, so the large part meets only one
    // final rounding.
    return _mm256_add_pd(fma(_mm256_mul_pd(r, r2), p, fma(r2, c(kA0), lo)), hi);
}

// log(f) for f in the near-1 interval.
inline __m256d log_near_1(__m256d f) {
    // Exact, since f lies within a factor of two of 1. Near 1 the logarithm tends to zero and the
    // table form would cancel k * ln 2 + log(c) against r, losing relative accuracy; a longer
    // polynomial in r alone avoids that.
    const __m256d r = _mm256_sub_pd(f, c(1.0));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p1 = fma(r2, c(kB[3]), fma(r, c(kB[2]), c(kB[1])));
    const __m256d p2 = fma(r2, c(kB[6]), fma(r, c(kB[5]), c(kB[4])));
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d p3 = fma(r3, c(kB[10]), fma(r2, c(kB[9]), fma(r, c(kB[8]), c(kB[7]))));
    // The three groups join in powers of r^3: p1 holds kB[1] to kB[3], p2 kB[4] to kB[6] and p3
    // kB[7] to kB[10]. The result is multiplied by r^3 once more in the return.
    const __m256d p = fma(fma(p3, r3, p2), r3, p1);
    // r split into rhi (its top 26 bits) and rlo, so that rhi^2 is exact.
    const __m256d t = fma(r, c(0x1p27), r);
    const __m256d rhi = _mm256_fnmadd_pd(r, c(0x1p27), t);
    const __m256d rlo = _mm256_sub_pd(r, rhi);
    const __m256d rr = _mm256_mul_pd(rhi, rhi);
    // hi is r - rhi^2 / 2 rounded, and the first lo is the error of that rounding.
    const __m256d hi = fma(rr, c(kB[0]), r);
    __m256d lo = fma(rr, c(kB[0]), _mm256_sub_pd(r, hi));
    // Adds the part of -r^2 / 2 that rhi^2 leaves out, using r^2 - rhi^2 = rlo * (rhi + r).
    lo = fma(_mm256_mul_pd(c(kB[0]), rlo), _mm256_add_pd(rhi, r), lo);
    return _mm256_add_pd(hi, fma(p, r3, lo));
}

// Four values; lanes outside the positive normal range are marked in *bad.
inline __m256d log10_4(__m256d x, int* bad) {
    const __m256i bits = _mm256_castpd_si256(x);
    // Signed integer comparison of the bits does the whole test: zero and subnormals lie at or
    // below the first bound, infinity and NaN at or above the second, and a set sign bit makes the
    // integer negative.
    const __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi64(bits, ci(0x000fffffffffffff)),
                                        _mm256_cmpgt_epi64(ci(0x7ff0000000000000), bits));
    *bad = ~_mm256_movemask_pd(_mm256_castsi256_pd(ok)) & 0xf;
    // x = f * 2^y with f in [1, 2), or [0.5, 1) when the exponent is negative.
    const __m256i k = _mm256_sub_epi64(_mm256_srli_epi64(bits, 52), ci(1023));
    // The mask doubles as the number -1, so it is added to the exponent and subtracted from k, the
    // reverse of the signs in log10_split. For x = 0.25, k = -2 gives f = 0.5 and y = -1; for x =
    // 8, k = 3 gives f = 1 and y = 3.
    const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), k);  // -1 where k < 0
    const __m256i fexp = _mm256_slli_epi64(_mm256_add_epi64(ci(0x3ff), neg), 52);
    const __m256i fbits = _mm256_or_si256(_mm256_and_si256(bits, ci(0xfffffffffffff)), fexp);
    const __m256d y = to_double(_mm256_sub_epi64(k, neg));
    // Runs on all four lanes, marked ones included. That does no harm, as fbits has its exponent
    // forced and so is in [0.5, 2) for any input; the caller replaces those results.
    __m256d lf = log_table(fbits);
    const __m256i d = _mm256_sub_epi64(fbits, ci(kNearLo));
    // kNearLo is inside the interval and kNearHi outside. AVX2 compares 64-bit integers only for
    // greater-than and equality, hence d > -1 in place of d >= 0.
    const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi64(d, ci(-1)), _mm256_cmpgt_epi64(ci(kNearHi - kNearLo), d));
    const __m256d near_pd = _mm256_castsi256_pd(near);
    // The near-1 polynomial is computed only if some lane needs it, and the blend keeps the table
    // result in the others.
    if (_mm256_movemask_pd(near_pd)) lf = _mm256_blendv_pd(lf, log_near_1(_mm256_castsi256_pd(fbits)), near_pd);
    constexpr double kLo = 3.69423907715893078616e-13;
    constexpr double kInvLn10 = 4.34294481903251816668e-01;
    constexpr double kHi = 3.01029995663611771306e-01;
    // Same products and same order of sums as log10_split. Fusing or regrouping them could change
    // bits, and log10_avx2_matches would then turn the vector path off.
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lf, c(kInvLn10)), _mm256_mul_pd(y, c(kLo))),
                         _mm256_mul_pd(y, c(kHi)));
}

}  // namespace

// Whole blocks of four go straight through log10_4 and a shorter tail through a padded buffer. out
// may be x itself, but not an overlapping shifted range: a block's store would overwrite inputs of
// the next one. Neither pointer needs 32-byte alignment, and n = 0 does nothing.
void log10_as_libm_avx2(const double* x, double* out, std::size_t n) noexcept {
    std::size_t i = 0;
    alignas(32) double in[4], res[4];
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        int bad = 0;
        const __m256d r = log10_4(v, &bad);
        if (bad) {
            // x and out may be the same array: the inputs are read before any store.
            _mm256_store_pd(in, v);
            _mm256_store_pd(res, r);
            // Only the marked lanes are recomputed, from the saved inputs; the others keep their
            // vector result.
            for (int l = 0; l < 4; ++l)
                if (bad >> l & 1) res[l] = std::log10(in[l]);
            std::memcpy(out + i, res, sizeof res);
        } else {
            _mm256_storeu_pd(out + i, r);
        }
    }
    // One to three values remain. For n = 7 the loop handles 0 to 3, and m = 3 values go into the
    // buffer with one filler.
    if (i < n) {
        const std::size_t m = n - i;
        // The filler 2.0 is an ordinary positive value. Copying only m inputs keeps reads within
        // x, and the copy also allows out to be x.
        for (std::size_t l = 0; l < 4; ++l) in[l] = l < m ? x[i + l] : 2.0;
        int bad = 0;
        _mm256_store_pd(res, log10_4(_mm256_load_pd(in), &bad));
        // Stores just the m real results, so nothing is written past out + n.
        for (std::size_t l = 0; l < m; ++l) out[i + l] = bad >> l & 1 ? std::log10(in[l]) : res[l];
    }
}

}  // namespace halqon::runtime::detail
