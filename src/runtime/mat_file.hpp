// MAT files (version 5) of named values, through matio.
//
// Every class of Value is written with its shape, complexity and contents:
// double and int8 (real or complex), char as 16-bit units, logical, uint8,
// uint16, int32, struct arrays (empty ones and ones without fields too) and
// cells. Failures become EngineErrors with the runtime's file identifier.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::runtime {

struct MatVariable {
    std::string name;
    Value value;
};

// Writes the variables, in order, into the regular file open on `fd` (opened
// for reading and writing; its contents are replaced). The descriptor stays
// open and is not repositioned for the caller: read it back with pread.
void mat_file_write_fd(int fd, std::span<const MatVariable> variables);

// Creates (or replaces) the file at `path` and writes the variables into it.
void mat_file_write(const std::string& path, std::span<const MatVariable> variables);

// Reads every variable of a MAT file, in file order.
std::vector<MatVariable> mat_file_read(const std::string& path);

}  // namespace halqon::runtime
