// One bzip2 stream (block size 5, no diagnostic output) from an array of
// unsigned 8-bit values. Failures are raised without identifier.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::bridge {

// The gateway: `nlhs` results asked for and the argument list (inbytes and
// optionally bzip_work_factor, a 1x1 double 0..250; 0 or absent means the
// library's default). Returns the stream as an Mx1 uint8 column.
runtime::Value bzip2mex_func(int nlhs, std::span<const runtime::Value> prhs);

// The entry with one result.
runtime::Value bzip2mex(const runtime::Value& inbytes);
runtime::Value bzip2mex(const runtime::Value& inbytes, const runtime::Value& bzip_work_factor);

}  // namespace halqon::bridge
