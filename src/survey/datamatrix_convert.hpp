// Whole-matrix reads of a data matrix: the AP key of one column, the matrix
// back as a dataset, and its canonical form.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

// "compute_ap_hash": the key of column ap_idx (one 1-based number) from the
// column's stored AP details, as a 1x1 cell.
runtime::Value datamatrix_compute_ap_hash(const runtime::Value& datamatrix_in, const runtime::Value& ap_idx);
// "convert_to_dataset": one record per sample cell in column-major order,
// dataset_id = the cell's running number; 0x1 with the fifteen fields when
// there is no sample.
runtime::Value datamatrix_convert_to_dataset(const runtime::Value& datamatrix_in);
// "make_canonical": rows and columns in key order, running numbers 1..K in
// their old relative order, next_idx K + 1.
runtime::Value datamatrix_make_canonical(const runtime::Value& datamatrix_in);

}  // namespace halqon::survey
