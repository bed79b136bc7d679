// The process-wide table of 14 tunable parameters and its access operation.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::bridge {

// The full operation: method_str is a row number (fast read, no checks) or one
// of "get", "set", "get_eval_str", "set_eval_str".
runtime::Value parameter_get_set_impl(const runtime::Value& method_str, const runtime::Value& parameter_name = {},
                                      const runtime::Value& parameter_value = {});

// Fast read of row k (1-based, 1..14): no lookup, no checks beyond the range.
const runtime::Value& parameter_row(std::size_t k);
// Row 1, input_checking_enable: any non-zero value (NaN included) counts as set.
bool input_checking_enabled();
// "get" by name, with the operation's checks and errors.
runtime::Value parameter_get(std::string_view name);

// The text form ("%.20g" numbers, quoted texts) and the literal reader; both
// raise the table's own errors (10 and 07).
std::string evalinv(const runtime::Value& value);

}  // namespace halqon::bridge
