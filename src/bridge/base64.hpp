// Base64 text in lines of 72 characters, each ended by a line feed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::bridge {

// The method form: "encode" takes a row of byte values (0..255) and returns the
// text; "decode" takes a text and returns a text whose character codes are the
// decoded bytes.
runtime::Value base64(const runtime::Value& method_str, const runtime::Value& in_str);

// The same on plain bytes. Encoding nothing gives the empty text.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Characters outside the alphabet (line feeds among them) are skipped; every
// "=" counts as padding. Raises base6402 when the symbols do not fill groups of four.
std::vector<std::uint8_t> base64_decode(std::u16string_view text);

}  // namespace halqon::bridge
