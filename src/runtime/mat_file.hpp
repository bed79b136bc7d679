// MAT files (version 5) of named values: written by our own writer, read
// through matio.
//
// Every class of Value is written with its shape, complexity and contents:
// double and int8 (real or complex), char as 16-bit units, logical, uint8,
// uint16, int32, struct arrays (empty ones and ones without fields too) and
// cells. Uncompressed, the bytes after the header's text are those matio
// writes; compressed, each variable is one zlib-compressed element (as the
// format allows since its version 7), which matio reads back as the same
// variable, except a large variable that deflate would shrink by less than
// three quarters (judged on samples of it), which stays plain. Failures become EngineErrors with the runtime's file identifier.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::runtime {

struct MatVariable {
    std::string name;
    Value value;
};

enum class MatCompression { none, zlib };

// The pieces of a file, for callers that put one together from parts made
// apart: the 128-byte header (its text names the time of the call), then one
// element per variable, in order.
void mat_file_append_header(std::vector<std::uint8_t>& out);
// Returns true when the element went in deflated.
bool mat_file_append_variable(std::vector<std::uint8_t>& out, std::string_view name, const Value& value,
                              MatCompression compression = MatCompression::none);

// The whole file in memory.
std::vector<std::uint8_t> mat_file_bytes(std::span<const MatVariable> variables,
                                         MatCompression compression = MatCompression::none);

// Writes the variables, in order, into the regular file open on `fd` (opened
// for writing; its contents are replaced). The descriptor stays open for the
// caller: read it back with pread.
void mat_file_write_fd(int fd, std::span<const MatVariable> variables,
                       MatCompression compression = MatCompression::none);
// The same with the file's bytes made beforehand.
void mat_file_write_bytes_fd(int fd, std::span<const std::uint8_t> bytes);

// Creates (or replaces) the file at `path` and writes the variables into it.
void mat_file_write(const std::string& path, std::span<const MatVariable> variables,
                    MatCompression compression = MatCompression::none);

// Reads every variable of a MAT file, in file order.
std::vector<MatVariable> mat_file_read(const std::string& path);

}  // namespace halqon::runtime
