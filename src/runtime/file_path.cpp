#include "runtime/file_path.hpp"

#include "runtime/error.hpp"

namespace halqon::runtime {

std::optional<std::string> try_file_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> try_file_path(const Value& name) {
    if (!name.is_char()) return std::nullopt;
    // A unit beyond one byte has no byte of its own: its low byte would name
    // another file (U+012F would become a '/').
    for (char16_t u : name.view<char16_t>()) {
        if (u > 0xFF) return std::nullopt;
    }
    return try_file_path(name.to_string());
}

std::string file_path(std::string_view name) {
    auto path = try_file_path(name);
    if (!path) raise(ids::file, "file name holds a NUL character");
    return *path;
}

std::string file_path(const Value& name) {
    if (!name.is_char()) raise(ids::file, "file name is not text");
    return file_path(name.to_string());
}

}  // namespace halqon::runtime
