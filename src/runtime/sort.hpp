// Sorting and set operations on doubles, with the array language's NaN rules:
// NaN sorts last (first when descending) and every NaN is distinct.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::runtime {

// Stable sort order: positions of x in ascending order, NaN last.
std::vector<std::size_t> sort_index(std::span<const double> x);
// Stable descending order, NaN first (the array language's descending sort).
std::vector<std::size_t> sort_index_descending(std::span<const double> x);

// Stable order of the rows of a double matrix by the given 1-based columns; a
// negative column sorts that column descending. An empty list means all columns.
std::vector<std::size_t> sortrows_index(const View<double>& m, std::span<const int> columns = {});
Value sortrows(const Value& m, std::span<const int> columns = {});

struct UniqueResult {
    std::vector<double> values;        // sorted distinct values; each NaN is its own value, last
    std::vector<std::size_t> first;    // position of the first occurrence of each value
    std::vector<std::size_t> last;     // position of the last occurrence of each value
    std::vector<std::size_t> inverse;  // for each input element, its value's position in `values`
};
UniqueResult unique(std::span<const double> x);
// unique(x).values alone, without the positions: for callers that need only the
// distinct values, sorted in place.
std::vector<double> unique_values(std::span<const double> x);

struct UniqueRowsResult {
    Value rows;                        // sorted distinct rows (double matrix)
    std::vector<std::size_t> first;    // first occurrence of each distinct row
    std::vector<std::size_t> last;     // last occurrence of each distinct row
    std::vector<std::size_t> inverse;  // for each input row, its distinct row
};
// Distinct rows in sortrows order; rows holding NaN are each distinct.
UniqueRowsResult unique_rows_sorted(const Value& m);

}  // namespace halqon::runtime
