// Hints to the memory system for large or scattered data; none of them
// changes what a program computes.
#pragma once

#include <cstddef>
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

}  // namespace halqon::runtime
