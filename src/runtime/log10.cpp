#include "runtime/log10.hpp"

#include <bit>
#include <cstdint>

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

}  // namespace halqon::runtime::detail
