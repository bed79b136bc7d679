// Hints to the memory system for large or scattered data; none of them
// changes what a program computes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::runtime {

// Asks, where the system supports it, for huge pages under the whole 2 MiB
// pages inside [p, p + bytes); nothing for less than 4 MiB.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// Reserves room for n elements in an empty vector and asks for huge pages
// under the buffer: writing a fresh buffer of many megabytes then takes one
// page fault per 2 MiB instead of per 4 KiB. The vector behaves as after
// reserve(n) in every other way.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
}

// Starts loading the storage of a value (its buffer header and the elements
// allocated right after it) into the cache, for loops that read many small
// values one after another.
inline void prefetch_storage(const Value& v) noexcept {
    const char* p = reinterpret_cast<const char*>(ValueAccess::data(v).get());
    if (!p) return;  // empty values have no storage
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// Starts loading the elements of a numeric, char or logical value, which live
// apart from its buffer header: best a few steps after prefetch_storage of the
// same value, once the header it reads is in the cache.
inline void prefetch_elements(const Value& v) noexcept {
    const auto& data = ValueAccess::data(v);
    if (!data) return;
    const auto elements = [&]<class T>(std::type_identity<T>) {
        __builtin_prefetch(static_cast<const detail::NumBuf<T>&>(*data).re.data());
    };
    switch (v.class_id()) {
        case ClassId::Double: return elements(std::type_identity<double>{});
        case ClassId::Char: return elements(std::type_identity<char16_t>{});
        case ClassId::Logical:
        case ClassId::UInt8: return elements(std::type_identity<std::uint8_t>{});
        case ClassId::Int8: return elements(std::type_identity<std::int8_t>{});
        case ClassId::UInt16: return elements(std::type_identity<std::uint16_t>{});
        case ClassId::Int32: return elements(std::type_identity<std::int32_t>{});
        case ClassId::Struct:
        case ClassId::Cell: return;
    }
}

}  // namespace halqon::runtime
