/*
 * Converts between bytes and base64 text, both on plain bytes and on runtime values. The value
 * form picks the direction from its method text, turns its input into plain bytes or characters,
 * and leaves the conversion to the plain functions. Encoding and decoding share one alphabet, the
 * decoding table being built from it at compile time. Bad byte values, incomplete groups of
 * symbols and unknown methods are raised as errors, while characters outside the alphabet are
 * dropped.
 */
#include "bridge/base64.hpp"

#include <array>
#include <cmath>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::bridge {

using runtime::ClassId;
using runtime::Value;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 72;
constexpr std::uint8_t kUnknown = 0xff;

constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& e : t) e = kUnknown;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    // Padding counts as a zero symbol so that it fills its place in a group of four; the decoder
    // cuts the surplus bytes afterwards.
    t['='] = 0;
    return t;
}
constexpr auto kDecode = decode_table();

// UInt8 data is copied unchecked, since its type already bounds it; other classes are tested
// element by element.
std::vector<std::uint8_t> bytes_of(const Value& in_str) {
    std::vector<std::uint8_t> bytes;
    if (in_str.class_id() == ClassId::UInt8) {
        const auto v = in_str.view<std::uint8_t>();
        return {v.begin(), v.end()};
    }
    if (in_str.is_struct() || in_str.is_cell()) {
        runtime::raise("base6404:system",
                       "Unexpected in_str: expected a row of byte values 0 to 255; observed " + variable_disp(in_str));
    }
    bytes.reserve(in_str.numel());
    for (std::size_t i = 0; i < in_str.numel(); ++i) {
        const double b = in_str.number_at(i);
        // The negated range test also catches NaN, which fails both comparisons.
        if (!(b >= 0 && b <= 255) || b != std::floor(b)) {
            runtime::raise("base6404:system", "Unexpected in_str: expected a row of byte values 0 to 255; observed " +
                                                  variable_disp(in_str));
        }
        bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return bytes;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    const std::size_t in_len = bytes.size();
    // 55 bytes need 2 of padding, giving 76 characters on 2 lines, so 78 with the line feeds.
    const std::size_t pad_len = (3 - in_len % 3) % 3;
    const std::size_t out_len = 4 * (in_len + pad_len) / 3;
    if (out_len == 0) return {};
    // Every line of 72 characters, the last (1 to 72) too, ends with a line feed.
    const std::size_t num_lines = (out_len + kLineLength - 1) / kLineLength;
    std::string out(out_len + num_lines, '\0');
    char* o = out.data();
    const std::uint8_t* in = bytes.data();
    // Writes three bytes as four 6-bit symbols and moves the output on: 77, 97, 110 become indices
    // 19, 22, 5, 46, "TWFu".
    const auto quad = [&](unsigned b1, unsigned b2, unsigned b3) {
        o[0] = kAlphabet[b1 >> 2];
        o[1] = kAlphabet[((b1 & 3) << 4) | (b2 >> 4)];
        o[2] = kAlphabet[((b2 & 15) << 2) | (b3 >> 6)];
        o[3] = kAlphabet[b3 & 63];
        o += 4;
    };
    // Whole lines: 54 bytes each.
    constexpr std::size_t kLineBytes = kLineLength / 4 * 3;
    std::size_t i = 0;
    for (; i + kLineBytes <= in_len; i += kLineBytes) {
        for (std::size_t k = i; k < i + kLineBytes; k += 3) quad(in[k], in[k + 1], in[k + 2]);
        *o++ = '\n';
    }
    // Skipped when the input ends on a full line, which already has its line feed.
    if (i < in_len) {
        for (; i + 3 <= in_len; i += 3) quad(in[i], in[i + 1], in[i + 2]);
        if (i < in_len) {
            const unsigned b1 = in[i];
            const unsigned b2 = i + 1 < in_len ? in[i + 1] : 0;
            quad(b1, b2, 0);
            // The missing bytes were encoded as zeros, so their symbols are overwritten: the
            // single byte 77 gives "TQAA", then "TQ==".
            o[-1] = '=';
            if (i + 1 == in_len) o[-2] = '=';
        }
        *o++ = '\n';
    }
    return out;
}

std::vector<std::uint8_t> base64_decode(std::u16string_view text) {
    std::size_t pad_len = 0;
    std::vector<std::uint8_t> symbols;
    symbols.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'=') ++pad_len;
        // The table has 256 entries, so larger codes must be dropped before the lookup.
        if (c > 0xff) continue;
        const std::uint8_t s = kDecode[c];
        if (s != kUnknown) symbols.push_back(s);
    }
    if (symbols.size() % 4 != 0) {
        std::u16string shown(symbols.begin(), symbols.end());
        runtime::raise("base6402:system", "Unexpected base64 string length; expected a multiple of 4; observed " +
                                              variable_disp(Value::text16(shown)));
    }
    std::vector<std::uint8_t> out;
    out.reserve(symbols.size() / 4 * 3);
    for (std::size_t i = 0; i < symbols.size(); i += 4) {
        const unsigned s1 = symbols[i], s2 = symbols[i + 1], s3 = symbols[i + 2], s4 = symbols[i + 3];
        out.push_back(static_cast<std::uint8_t>(4 * s1 + (s2 >> 4)));
        out.push_back(static_cast<std::uint8_t>(16 * (s2 & 15) + (s3 >> 2)));
        out.push_back(static_cast<std::uint8_t>(64 * (s3 & 3) + s4));
    }
    // "TQ==" decodes to 77, 0, 0 and loses two bytes; more padding than bytes leaves nothing.
    out.resize(out.size() > pad_len ? out.size() - pad_len : 0);
    return out;
}

Value base64(const Value& method_str, const Value& in_str) {
    runtime::Frame frame("base64");
    // A method that is not text becomes empty and so ends at the error below.
    const std::u16string method = method_str.is_char() ? method_str.to_u16string() : std::u16string();
    if (method == u"encode") {
        const auto bytes = bytes_of(in_str);
        return Value::text(base64_encode(bytes));
    }
    if (method == u"decode") {
        std::u16string text;
        if (in_str.is_char()) {
            text = in_str.to_u16string();
        } else if (in_str.is_numeric() || in_str.is_logical()) {
            // Codes outside a character's range count as unknown symbols.
            for (std::size_t i = 0; i < in_str.numel(); ++i) {
                const double c = in_str.number_at(i);
                // 0x100 is the first code beyond the table, so the decoder skips it.
                text.push_back(c >= 0 && c <= 255 && c == std::floor(c) ? static_cast<char16_t>(c) : u'\u0100');
            }
        }
        const auto bytes = base64_decode(text);
        // The explicit length keeps zero bytes from ending the text early.
        return Value::text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    runtime::raise("base6403:system",
                   "Unexpected method_str: expected encode or decode; observed " + variable_disp(method_str));
}

}  // namespace halqon::bridge
