// The dispatcher: the one door from the host to the engine. It checks the form
// of the call, selects the request by its exact name, runs the request's frame
// and turns every failure below it into the error record.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "host/request_table.hpp"
#include "runtime/value.hpp"

namespace halqon::host {

struct CallerResult {
    runtime::Value error_struct;
    runtime::Value out;
};

// The request function_name with the input in (a 1x1 cell holding a struct).
// Returns normally in every case but one: when not even the first error record
// can be created it prints two lines and raises.
CallerResult matlab_function_caller(const runtime::Value& function_name, const runtime::Value& in);
// The generic form: the argument list as received and the number of results
// asked for (the checks want two of each).
CallerResult matlab_function_caller(std::span<const runtime::Value> varargin, std::size_t nargout);
// The same over a given request table.
CallerResult matlab_function_caller(std::span<const runtime::Value> varargin, std::size_t nargout,
                                    std::span<const RequestDescriptor> table);

// Presence check of a request's required fields: while input checks are on,
// raises "input_validate02:system" for the first name that is not a field of
// input_in. fieldname_list is a 1xN cell of names.
void input_validate(const runtime::Value& input_in, const runtime::Value& fieldname_list);
void input_validate(const runtime::Value& input_in, std::span<const std::string> fieldname_list);

}  // namespace halqon::host
