// The crash dump's text form: base64 of the bytes as the single part of a
// multipart MIME message with boundary "matlab_dump_boundary".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::bridge {

// The method form: "encode" takes a row of byte values and returns the MIME
// text; "decode" takes the text and returns the bytes as base64 "decode" does.
// A ver_flag equal to 1 selects the boundary "matlab_dump_boundary_ver1.0".
runtime::Value mime(const runtime::Value& method_str, const runtime::Value& in_str,
                    const runtime::Value& ver_flag = {});

std::string mime_encode(std::span<const std::uint8_t> bytes, bool ver1 = false);
// Raises mime02 without two boundary markers and mime03 unless exactly two
// pairs of line feeds enclose the base64 text.
std::vector<std::uint8_t> mime_decode(std::u16string_view text, bool ver1 = false);

}  // namespace halqon::bridge
