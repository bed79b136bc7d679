// The error record every request returns first: created for a function name,
// cleared after success, filled from the last error (with the crash dump) after
// a failure.
#pragma once

#include "runtime/value.hpp"

namespace halqon::bridge {

// The six text fields, in order.
inline constexpr const char* kErrorRecordFields[] = {
    "lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
    "crash_date_time_str", "function_name", "context_str",
};

// "init": clears the last error's text and returns a new record.
runtime::Value error_init(const runtime::Value& function_name);
// "clear": message and identifier emptied, the rest kept.
runtime::Value error_clear(const runtime::Value& error_struct);
// "update": message, stack trace, identifier, time and crash dump from the last
// error; varargin_cell is the failed call's argument list, saved in the dump.
runtime::Value error_update(const runtime::Value& error_struct, const runtime::Value& varargin_cell);

// The method form: "init", "update", "clear"; any other text gives 0x0 double.
runtime::Value error_impl(const runtime::Value& method_str, const runtime::Value& in1 = {},
                          const runtime::Value& in2 = {});

// --- inner steps, exposed for their tests ---------------------------------------

// The whole of "update".
runtime::Value error_struct_update(const runtime::Value& error_struct, const runtime::Value& varargin_cell);

// Splits a last-error text into its message line and the stack trace after it,
// dropping a leading "Error using ==>" header line.
struct LasterrorParts {
    runtime::Value lasterror_message;
    runtime::Value stack_trace;
};
LasterrorParts lasterror_message_parse(const runtime::Value& lasterror_str);

}  // namespace halqon::bridge
