// How native code (the compression and polygon-clipper gateways) raises errors
// into the engine, and the small support routines it calls by name.
#pragma once

#include <string>

#include "runtime/value.hpp"

namespace halqon::bridge {

// Raises an engine error with this message and no identifier; it reaches the
// nearest enclosing handler like any other error and never returns.
[[noreturn]] void issue_matlab_error(const char* message);
[[noreturn]] inline void issue_matlab_error(const std::string& message) { issue_matlab_error(message.c_str()); }

// The compression library's internal-check hook: "bzip library encountered error N".
[[noreturn]] void bz_internal_error(int errcode);

// True for double and every integer class; false for char, logical, struct, cell.
bool isfloat(const runtime::Value& in);

}  // namespace halqon::bridge
