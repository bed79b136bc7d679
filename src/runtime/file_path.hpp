// File and directory names taken from the host or from parameters, turned into
// the byte strings that system calls take. Every file operation goes through
// here, so that a name holding a NUL is refused instead of being cut short at
// it, which would open a file the caller never named.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::runtime {

// The name's bytes (one per char unit), or nothing when a byte is NUL, a unit
// does not fit in one byte, or the value is not text.
std::optional<std::string> try_file_path(const Value& name);
std::optional<std::string> try_file_path(std::string_view name);

// As above, but raises runtime_file01:system naming the refusal.
std::string file_path(const Value& name);
std::string file_path(std::string_view name);

}  // namespace halqon::runtime
