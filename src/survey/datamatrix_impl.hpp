// The data matrix's entry: a method and up to five inputs (datamatrix_in,
// in1 .. in4). An absent or empty datamatrix_in stands for the data matrix
// without samples.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/value.hpp"

namespace halqon::survey {

struct DatamatrixOutputs {
    runtime::Value out1, out2, out3;
};

// "add" (in1 = dataset) gives the grown data matrix; the cuts, conversion,
// canonical form and AP-to-AP prediction follow their modules. Any other
// method fails with "datamartix_impl02:system". Asking for more results than
// the method gives fails with the runtime's argument error.
DatamatrixOutputs datamatrix_impl(const runtime::Value& method_str, std::span<const runtime::Value> inputs,
                                  std::size_t nargout = 1);

}  // namespace halqon::survey
