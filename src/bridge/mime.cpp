/*
 * Wraps base64 text in a fixed MIME message and takes it out again. Both encoders end in wrap, and
 * both decoding routes end in mime_decode, which finds the text by boundary markers and blank
 * lines instead of reading the headers. The layout written by wrap and the searches in mime_decode
 * must therefore change together.
 */
#include "bridge/mime.hpp"

#include "bridge/base64.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::bridge {

using runtime::Value;

namespace {

std::u16string_view boundary(bool ver1) { return ver1 ? u"matlab_dump_boundary_ver1.0" : u"matlab_dump_boundary"; }

std::string ascii(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Each element must equal 1: [1 1] selects the ver1 boundary, while [1 0], an empty value, a
// struct or a cell does not.
bool flag_is_one(const Value& ver_flag) {
    if (ver_flag.empty() || ver_flag.is_struct() || ver_flag.is_cell()) return false;
    for (std::size_t i = 0; i < ver_flag.numel(); ++i)
        if (ver_flag.number_at(i) != 1) return false;
    return true;
}

// Every start of `what` in `text`, overlapping ones included.
std::vector<std::size_t> find_all(std::u16string_view text, std::u16string_view what) {
    std::vector<std::size_t> at;
    for (std::size_t p = text.find(what); p != std::u16string_view::npos; p = text.find(what, p + 1)) at.push_back(p);
    return at;
}

// The ten lines around the base64 text, which brings its own final line feed.
std::string wrap(std::string_view body, bool ver1) {
    const std::string b = ascii(boundary(ver1));
    std::string out;
    out.reserve(body.size() + 256);
    out += "MIME-Version: 1.0\n";
    out += "Content-type: multipart/mixed;\n";
    out += "              boundary=" + b + "\n";
    out += "\n";
    out += "--" + b + "\n";
    out += "Content-Type: text/plain; charset=ISO-8859-1\n";
    out += "Content-transfer-encoding: base64\n";
    out += "\n";
    out += body;
    // Follows the body's own line feed to make the blank line that mime_decode takes as the end of
    // the base64 text.
    out += "\n";
    out += "--" + b + "--\n";
    return out;
}

}  // namespace

std::string mime_encode(std::span<const std::uint8_t> bytes, bool ver1) { return wrap(base64_encode(bytes), ver1); }

std::vector<std::uint8_t> mime_decode(std::u16string_view text, bool ver1) {
    const std::u16string marker = u"--" + std::u16string(boundary(ver1));
    const auto markers = find_all(text, marker);
    // The boundary= header line has no leading dashes, so a wrapped text holds two markers: the
    // opening one and the start of the closing one. The plain marker is also a prefix of the ver1
    // marker, so a ver1 text passes this test with ver1 false, but a plain text fails it with ver1
    // true.
    if (markers.size() < 2) {
        runtime::raise("mime02:system", "Unexpected MIME string: expected boundary string " + ascii(marker) +
                                            ": observed " + variable_disp(Value::text16(text)));
    }
    // From past the line feed after the next-to-last marker to just before the last one.
    const std::size_t from = markers[markers.size() - 2] + marker.size() + 1;
    const std::size_t to = markers.back();
    const std::u16string_view part = from < to ? text.substr(from, to - from) : std::u16string_view();
    const auto pairs = find_all(part, u"\n\n");
    // The first pair ends the part's headers, the second the base64 text. Since overlapping pairs
    // count, three line feeds in a row already make two.
    if (pairs.size() != 2) {
        std::vector<double> at;
        for (std::size_t p : pairs) at.push_back(static_cast<double>(p + 1));
        const Value shown = at.empty() ? Value::zeros(1, 0) : Value::row(at);
        runtime::raise("mime03:system",
                       "Unexpected base64 string: expected newline pairs to uniquely bound string; observed newlines at " +
                           variable_disp(shown));
    }
    const std::size_t b64_from = pairs[0] + 2;
    const std::size_t b64_to = pairs[1];
    // With no text between the headers and the closing line feed, the pairs start at n and n + 1;
    // the range from n + 2 to n + 1 is inverted and an empty text is decoded.
    return base64_decode(b64_from < b64_to ? part.substr(b64_from, b64_to - b64_from) : std::u16string_view());
}

Value mime(const Value& method_str, const Value& in_str, const Value& ver_flag) {
    runtime::Frame frame("mime");
    const std::u16string method = method_str.is_char() ? method_str.to_u16string() : std::u16string();
    const bool ver1 = flag_is_one(ver_flag);
    if (method == u"encode") {
        // base64 checks the byte values itself.
        return Value::text(wrap(base64(Value::text("encode"), in_str).to_string(), ver1));
    }
    if (method == u"decode") {
        // An input that is not char becomes an empty text, which has no markers and so raises
        // mime02.
        const auto bytes = mime_decode(in_str.is_char() ? in_str.to_u16string() : std::u16string(), ver1);
        return Value::text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    runtime::raise("mime04:system",
                   "Unexpected method_str: expected encode or decode; observed " + variable_disp(method_str));
}

}  // namespace halqon::bridge
