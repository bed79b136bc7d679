// Distinct rows of a list in the order of their first appearance.
//
// A list is a 2-D numeric or char matrix, a column cell of texts, a 2-D cell
// array (each column texts or numeric rows of one width), or a column struct
// array (each field texts or numeric rows of one width). Rows are equal when they
// have the same sizes and equal elements; a row holding NaN equals no row, not
// even a copy of itself (so does a struct row holding Inf).
#pragma once

#include "runtime/value.hpp"

namespace halqon::geometry {

struct UniqueRowsResult {
    runtime::Value unique_list;  // the rows at unique_idx
    runtime::Value unique_idx;   // K x 1: first occurrence of each distinct row, ascending (1-based)
    runtime::Value reverse_idx;  // N x 1: position in unique_idx of each row's distinct row
};
// Error: "unique_rows02:system" for a list of no accepted kind.
UniqueRowsResult unique_rows(const runtime::Value& whole_list);

// The row hash: equal rows always hash alike; its bits carry no other meaning.
runtime::Value list_hash(const runtime::Value& list);
// A column in which two rows share a value exactly when they are equal.
runtime::Value list_ensure_hash_uniqueness(const runtime::Value& whole_list, const runtime::Value& hash);
struct UniqueRowOrderPreserving {
    runtime::Value unique_idx;
    runtime::Value reverse_idx;
};
// First occurrences (ascending) and order-of-appearance numbers of a hash column;
// every NaN is distinct.
UniqueRowOrderPreserving unique_row_order_preserving(const runtime::Value& hash);

}  // namespace halqon::geometry
