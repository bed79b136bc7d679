#include "runtime/log10.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/cpu_features.hpp"
#include "runtime/error.hpp"

namespace halqon::runtime::detail {

// Powers of ten and two and their neighbours, the ends of the normal range,
// and a spread of mantissas over the exponents: a library that computes
// log10 another way differs on some of them.
bool log10_split_matches() noexcept {
    auto same = [](double x) {
        return std::bit_cast<std::uint64_t>(log10_split(x)) == std::bit_cast<std::uint64_t>(std::log10(x));
    };
    bool ok = same(2.2250738585072014e-308) && same(1.7976931348623157e308) && same(1.0) && same(0.5);
    double p = 1e-300;
    for (int k = -300; k <= 300 && ok; ++k, p *= 10) {
        ok = same(p) && same(std::nextafter(p, 0.0)) && same(std::nextafter(p, 1e308));
    }
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int n = 0; n < 4096 && ok; ++n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t exponent = 1023 - 60 + (state >> 58);  // 2^-60 .. 2^3 * 2^60
        const double x = std::bit_cast<double>((exponent << 52) | ((state >> 7) & 0xfffffffffffffULL));
        ok = same(x);
    }
    return ok;
}

bool log10_avx2_available() noexcept { return cpu_has_avx2_fma(); }

// The scalar table, values on both sides of the log's near-1 interval and of
// every one of its 128 subintervals, over a spread of exponents, and the
// values the vector code hands to the scalar path.
bool log10_avx2_matches() noexcept {
    if (!log10_avx2_available()) return false;
    std::vector<double> x = {1.0, 0.5, 2.0, 2.2250738585072014e-308, 1.7976931348623157e308, 0.0, -0.0, -1.0,
                             4.9e-324, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    double p = 1e-300;
    for (int k = -300; k <= 300; ++k, p *= 10) {
        x.push_back(p);
        x.push_back(std::nextafter(p, 0.0));
        x.push_back(std::nextafter(p, 1e308));
    }
    const std::uint64_t edges[] = {0x3fee000000000000, 0x3ff1090000000000};
    for (int e = -8; e <= 8; ++e) {
        for (std::uint64_t edge : edges) {
            for (std::uint64_t d = 0; d < 3; ++d) {
                x.push_back(std::ldexp(std::bit_cast<double>(edge + d), e));
                x.push_back(std::ldexp(std::bit_cast<double>(edge - 1 - d), e));
            }
        }
        // Subinterval j of [0x1.6p-1, 0x1.6p0) starts at these bits.
        for (std::uint64_t j = 0; j < 128; ++j) {
            const std::uint64_t start = 0x3fe6000000000000 + (j << 45);
            x.push_back(std::ldexp(std::bit_cast<double>(start), e));
            x.push_back(std::ldexp(std::bit_cast<double>(start - 1), e));
            x.push_back(std::ldexp(std::bit_cast<double>(start + (1ULL << 44) + j * 977), e));
        }
    }
    // The near-1 interval densely: its polynomial is the longest.
    for (std::uint64_t b = 0x3fee000000000000; b < 0x3ff1090000000000; b += 0x3090000000 + 12345) {
        for (int e : {-20, 0, 20}) x.push_back(std::ldexp(std::bit_cast<double>(b), e));
    }
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int n = 0; n < 4096; ++n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t exponent = 1023 - 60 + (state >> 58);
        x.push_back(std::bit_cast<double>((exponent << 52) | ((state >> 7) & 0xfffffffffffffULL)));
    }
    std::vector<double> y(x.size());
    log10_as_libm_avx2(x.data(), y.data(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double want = std::log10(x[k]);
        if (std::bit_cast<std::uint64_t>(y[k]) != std::bit_cast<std::uint64_t>(want) &&
            !(std::isnan(y[k]) && std::isnan(want)))
            return false;
    }
    return true;
}

namespace {
bool use_avx2() noexcept {
    static const bool yes = kLog10Split && log10_avx2_matches();
    return yes;
}
}  // namespace

const char* log10_bulk_path() noexcept { return use_avx2() ? "avx2" : "baseline"; }

}  // namespace halqon::runtime::detail

namespace halqon::runtime {

void log10_as_libm(std::span<const double> x, std::span<double> out) {
    if (x.size() != out.size()) raise(ids::dims, "log10 of " + std::to_string(x.size()) + " values into " +
                                                     std::to_string(out.size()) + " places");
    if (detail::use_avx2()) {
        detail::log10_as_libm_avx2(x.data(), out.data(), x.size());
        return;
    }
    for (std::size_t k = 0; k < x.size(); ++k) out[k] = log10_as_libm(x[k]);
}

}  // namespace halqon::runtime
