// "add": merges a validated dataset into a data matrix. Client locations and
// APs not seen before become new rows and columns (keys appended in ascending
// order, details from the last record of each), every record's sample is
// stored in its cell with the next running number (a later record of a cell
// wins), and the link values of the stored samples and of every new row and
// column are computed.
#pragma once

#include "runtime/value.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {

// An empty datamatrix_in stands for the data matrix without samples. The
// result has the six fields client_hash_table, client_info, ap_hash_table,
// ap_info, link_info and next_idx, in that order; the inputs are unchanged.
runtime::Value datamatrix_add(const runtime::Value& datamatrix_in, const runtime::Value& dataset);

// The same add with the dataset's columns already read, all field sets, as
// dataset_columns reads them; the records are not read again for them.
runtime::Value datamatrix_add(const runtime::Value& datamatrix_in, const runtime::Value& dataset,
                              const DatasetColumns& columns);

}  // namespace halqon::survey
