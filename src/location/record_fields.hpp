// Reading per-AP record arrays of the location: field positions resolved once,
// shape tests for the checks, and number reads that stand on checked sizes
// whether or not the checks ran.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::location::detail {

// Double or int8: the numeric classes a location record's fields may hold.
inline bool is_location_numeric(const runtime::Value& v) noexcept {
    return v.class_id() == runtime::ClassId::Double || v.class_id() == runtime::ClassId::Int8;
}

// 2-D of exactly rows x cols.
inline bool has_shape(const runtime::Value& v, std::size_t rows, std::size_t cols) noexcept {
    return v.ndims() == 2 && v.rows() == rows && v.cols() == cols;
}

// A struct array whose field names are exactly `names`, in any order.
template <std::size_t N>
bool has_exactly_fields(const runtime::Value& v, const std::array<const char*, N>& names) {
    if (!v.is_struct() || v.num_fields() != N) return false;
    for (const char* n : names)
        if (!v.has_field(n)) return false;
    return true;
}

// The positions of `names` in a struct array. A missing field (possible only
// while the checks are off) fails with the runtime's field error.
template <std::size_t N>
std::array<std::size_t, N> field_positions(const runtime::Value& records, std::string_view what,
                                           const std::array<const char*, N>& names);

// Number k of a field value that must hold exactly `count` numbers; any other
// size fails with the runtime's dims error before anything is read.
double number_of(const runtime::Value& v, std::size_t k, std::size_t count, const char* field);
inline double scalar_of(const runtime::Value& v, const char* field) { return number_of(v, 0, 1, field); }

// The two numbers of a 2-element field (start_ft, heatmap_size).
inline std::array<double, 2> pair_of(const runtime::Value& v, const char* field) {
    return {number_of(v, 0, 2, field), number_of(v, 1, 2, field)};
}

// "Unexpected <array>(<i>" with the 1-based element number; the field text goes on with ").".
std::string element_subject(std::string_view array, std::size_t elem0);

[[noreturn]] void raise_missing_field(std::string_view what, const char* name);

template <std::size_t N>
std::array<std::size_t, N> field_positions(const runtime::Value& records, std::string_view what,
                                           const std::array<const char*, N>& names) {
    std::array<std::size_t, N> pos{};
    for (std::size_t k = 0; k < N; ++k) {
        const std::ptrdiff_t p = records.field_index(names[k]);
        if (p < 0) raise_missing_field(what, names[k]);
        pos[k] = static_cast<std::size_t>(p);
    }
    return pos;
}

}  // namespace halqon::location::detail
