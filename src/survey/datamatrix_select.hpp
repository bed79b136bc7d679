// Cuts of a data matrix: removing client locations, keeping one band, given
// rows and columns, the cells of a mask, or given AP columns with the client
// rows that heard them. Each decides the kept rows and columns and ends in
// datamatrix_keep_by_idx; next_idx and the kept running numbers stay (the
// mask alone rewrites them to 1).
#pragma once

#include <cstddef>
#include <span>

#include "runtime/value.hpp"

namespace halqon::survey {

// Every client-indexed field takes the rows, every AP-indexed field the
// columns, every link matrix both (0-based, in the given order). Positions
// outside the matrix fail with the runtime's index error.
runtime::Value datamatrix_keep_by_idx(const runtime::Value& datamatrix_in, std::span<const std::size_t> keep_client_idx,
                                      std::span<const std::size_t> keep_ap_idx);

// "delete": the rows whose client key the dataset lacks, in key order, and
// the columns with a sample in one of them.
runtime::Value datamatrix_delete(const runtime::Value& datamatrix_in, const runtime::Value& dataset);
// "select_a" (band 0), "select_bg" (band 1).
runtime::Value datamatrix_select_band(const runtime::Value& datamatrix_in, double ap_band);
// Index lists are 1-based values (rows or columns alike).
runtime::Value datamatrix_select_by_idx(const runtime::Value& datamatrix_in, const runtime::Value& keep_client_idx,
                                        const runtime::Value& keep_ap_idx);

struct MaskSelection {
    runtime::Value datamatrix, keep_client_idx, keep_ap_idx;  // lists 1-based: a column, a row
};
MaskSelection datamatrix_select_by_mask(const runtime::Value& datamatrix_in, const runtime::Value& mask);

struct ApSelection {
    runtime::Value datamatrix, ap_info;  // ap_info with the first text of each text field
};
ApSelection datamatrix_select_ap_by_idx(const runtime::Value& datamatrix_in, const runtime::Value& keep_ap_idx);
ApSelection datamatrix_select_ap_by_ap_info(const runtime::Value& datamatrix_in, const runtime::Value& ap_info_in);
// Every column whose key is among the dataset's AP keys, in column order.
ApSelection datamatrix_select_ap_by_dataset(const runtime::Value& datamatrix_in, const runtime::Value& dataset);

}  // namespace halqon::survey
