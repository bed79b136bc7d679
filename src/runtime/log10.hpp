// Base-10 logarithm with the C library's result, cheaper per call.
//
// The C library computes log10(x), x = f * 2^k, as
// (log(f') * (1/ln 10) + k' * lo) + k' * hi, with lo + hi = log10(2) split so
// that k' * hi is exact and f' the mantissa scaled by k' (a power of two, no
// rounding). Written out here it costs one log call and three products, without
// the library's wrapper. At first use it is checked against std::log10 on a
// table of values; where any differs (another C library), every call is
// std::log10's. Zero, negative, subnormal and non-finite values always are.
//
// The bulk form does four values at a time with AVX2 and FMA where the CPU has
// both (the C library's log written out in vector code, same bits), and is
// otherwise the scalar loop. It too is checked at first use.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halqon::runtime {

namespace detail {

inline double log10_split(double x) noexcept {
    constexpr double kLo = 3.69423907715893078616e-13;  // log10(2) - kHi
    constexpr double kInvLn10 = 4.34294481903251816668e-01;
    constexpr double kHi = 3.01029995663611771306e-01;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::int64_t k = static_cast<std::int64_t>(bits >> 52) - 1023;
    const std::int64_t neg = k < 0 ? 1 : 0;
    // The mantissa in [1, 2), or [0.5, 1) when the exponent is negative.
    const double f = std::bit_cast<double>((bits & 0xfffffffffffffULL) |
                                           (static_cast<std::uint64_t>(0x3ff - neg) << 52));
    const double y = static_cast<double>(k + neg);
    return (std::log(f) * kInvLn10 + y * kLo) + y * kHi;
}

bool log10_split_matches() noexcept;
inline const bool kLog10Split = log10_split_matches();

// The CPU has AVX2 and FMA.
bool log10_avx2_available() noexcept;
// The vector kernel; only where log10_avx2_available(). out may be x.
void log10_as_libm_avx2(const double* x, double* out, std::size_t n) noexcept;
// The vector kernel gives std::log10's bits on the check table.
bool log10_avx2_matches() noexcept;
// "avx2" or "baseline": what the bulk form runs.
const char* log10_bulk_path() noexcept;

}  // namespace detail

inline double log10_as_libm(double x) noexcept {
    // Positive normal finite values: 2^-1022 <= x < inf.
    if (detail::kLog10Split && x >= 2.2250738585072014e-308 && x <= 1.7976931348623157e308) {
        return detail::log10_split(x);
    }
    return std::log10(x);
}

// out[k] = log10_as_libm(x[k]); out may be x. Sizes that differ fail.
void log10_as_libm(std::span<const double> x, std::span<double> out);

}  // namespace halqon::runtime
