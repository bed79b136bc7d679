// Row tables: a 1x1 struct whose fields all have the same number of rows, one
// row per record. The operations take their inputs by value and return a new
// table; bad positions, a missing field or a block of the wrong size raise the
// runtime's indexing errors.
//
// Positions are 0-based in the std::size_t forms and 1-based (any numeric
// class, any order, repeats allowed) in the Value forms.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/value.hpp"

namespace halqon::bridge {

// Rows `ridx` of every field, all columns, fields in their order.
runtime::Value struct_ridx(const runtime::Value& struct1, std::span<const std::size_t> ridx);
runtime::Value struct_ridx(const runtime::Value& struct1, const runtime::Value& ridx);

// struct1 with row ridx[i] of every field replaced by row i of the same field
// of struct_ridx (which may hold further fields; they are ignored).
runtime::Value struct_set_ridx(const runtime::Value& struct1, std::span<const std::size_t> ridx,
                               const runtime::Value& struct_ridx);
runtime::Value struct_set_ridx(const runtime::Value& struct1, const runtime::Value& ridx,
                               const runtime::Value& struct_ridx);

// Rows `ridx` and columns `cidx` of every field.
runtime::Value struct_rcidx(const runtime::Value& struct1, const runtime::Value& ridx, const runtime::Value& cidx);

// Groups the positions of equal values of a column: list_unique holds the
// distinct values ascending (each NaN on its own, last), list_cell the 1-based
// positions of each value's occurrences, ascending; both are columns.
struct ListSplit {
    runtime::Value list_unique;
    runtime::Value list_cell;
};
ListSplit list_split(const runtime::Value& list);

}  // namespace halqon::bridge
