// Calls a generic lambda with the storage type of a non-container class.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::runtime {

// f receives an empty type_identity tag, not a value, and reads the element type from it. Its
// return type must be the same for each tag, because decltype(auto) deduces one type. Logical and
// UInt8 share uint8_t, so f cannot tell them apart. Struct and Cell raise.
template <class F>
decltype(auto) visit_storage(ClassId c, F&& f) {
    switch (c) {
        case ClassId::Double: return f(std::type_identity<double>{});
        case ClassId::Char: return f(std::type_identity<char16_t>{});
        case ClassId::Logical: return f(std::type_identity<std::uint8_t>{});
        case ClassId::Int8: return f(std::type_identity<std::int8_t>{});
        case ClassId::UInt8: return f(std::type_identity<std::uint8_t>{});
        case ClassId::UInt16: return f(std::type_identity<std::uint16_t>{});
        case ClassId::Int32: return f(std::type_identity<std::int32_t>{});
        case ClassId::Struct:
        case ClassId::Cell: break;
    }
    raise(ids::klass, "Unexpected container class in a numeric operation");
}

}  // namespace halqon::runtime
