/*
 * Gives the location code one size-checked way to read a number from a field, and the shared
 * wording for naming an array element or a missing field in an error.
 */
#include "location/record_fields.hpp"

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::location::detail {

using runtime::Value;

double number_of(const Value& v, std::size_t k, std::size_t count, const char* field) {
    // Struct and cell arrays are refused even when their element count matches, since their
    // elements are not numbers.
    if (v.numel() != count || v.is_struct() || v.is_cell()) {
        runtime::raise(runtime::ids::dims, std::string("Unexpected ") + field + ": expected " +
                                               std::to_string(count) + (count == 1 ? " number" : " numbers") +
                                               "; observed " + bridge::variable_disp(v));
    }
    // The size test covers count, not k, so the caller must keep k below count.
    return v.is_double() ? v.view<double>()[k] : v.number_at(k);
}

std::string element_subject(std::string_view array, std::size_t elem0) {
    std::string s = "Unexpected ";
    s += array;
    s += '(';
    s += std::to_string(elem0 + 1);
    return s;
}

void raise_missing_field(std::string_view what, const char* name) {
    runtime::raise(runtime::ids::field,
                   "Reference to non-existent field '" + std::string(name) + "' of " + std::string(what));
}

}  // namespace halqon::location::detail
