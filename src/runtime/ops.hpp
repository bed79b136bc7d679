// Indexing, concatenation and class conversion for every class of value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::runtime {

// Elements at the given 0-based linear positions, laid out with `dims`
// (numel(dims) must equal positions.size()). Works for every class.
Value gather(const Value& v, const Dims& dims, std::span<const std::size_t> positions);

// Rows of a value (N-d values are read as rows x the rest), any order, repeats allowed.
Value select_rows(const Value& v, std::span<const std::size_t> rows);
Value select_cols(const Value& v, std::span<const std::size_t> cols);
Value select_rows_cols(const Value& v, std::span<const std::size_t> rows, std::span<const std::size_t> cols);
// Elements where mask (any class, numel equal to v's) is non-zero, as a column
// (a row when v is a row).
Value select_mask(const Value& v, const Value& mask);

// Writes src's rows into rows `rows` of dst (same class; src has rows.size()
// rows and dst's column count). Complexity is widened when src is complex.
void assign_rows(Value& dst, std::span<const std::size_t> rows, const Value& src);

// Concatenation along rows (vertcat) and columns (horzcat). Empty 0x0 operands
// are skipped; operands must share their class (struct arrays their fields).
Value vertcat(std::span<const Value> parts);
Value horzcat(std::span<const Value> parts);
inline Value vertcat(std::initializer_list<Value> parts) { return vertcat(std::span<const Value>(parts.begin(), parts.size())); }
inline Value horzcat(std::initializer_list<Value> parts) { return horzcat(std::span<const Value>(parts.begin(), parts.size())); }

Value transpose(const Value& v);
Value reshape(const Value& v, const Dims& dims);

// 0-based positions of the non-zero elements (column-major).
std::vector<std::size_t> find(const Value& v);

// Rounds half away from zero, saturates at the class limits; NaN becomes 0.
std::int8_t saturate_int8(double x) noexcept;
std::uint8_t saturate_uint8(double x) noexcept;
Value to_int8(const Value& v);   // numeric, char or logical; complex parts kept
Value to_uint8(const Value& v);
Value to_double(const Value& v);
Value to_logical(const Value& v);  // non-zero becomes true; NaN is an error

}  // namespace halqon::runtime
