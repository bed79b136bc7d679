// The table behind the location kernel's exponential: exp(x) is taken as
// 2^(k/512) * exp(r) with k = round(512 x / ln 2) and |r| <= ln 2 / 1024,
// and 2^(k/512) is read from here for k mod 512. One copy, read by both
// instruction-set builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halqon::location::kernel {

inline constexpr std::size_t kExpTableSize = 512;

// An entry is one 16-byte load.
struct alignas(16) ExpEntry {
    // Bits of 2^(j/512) rounded to double, less j << 43: adding k << 43 (k
    // taken modulo 2^64) gives the bits of 2^(k/512) while it is a normal double.
    std::uint64_t scale_bits;
    // (2^(j/128) - that double) / that double.
    double tail;
};
extern const ExpEntry exp_table[kExpTableSize];

}  // namespace halqon::location::kernel
