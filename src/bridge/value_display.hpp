// The one-line display of a value that ends every error message, and the
// debug output gated by the parameter verbosity_level.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::bridge {

// "double[1,2] = [1  2]", "char[1,3] = 'abc'", "struct[1,1] with fields x, y", ...
std::string variable_disp(const runtime::Value& variable);

// Prints err_str and a newline on standard output when verbosity_level >= err_level.
void disp_debug(double err_level, std::string_view err_str);
// The current verbosity_level (the form without arguments).
double disp_debug();

}  // namespace halqon::bridge
