/*
 * Tests values element by element against a fixed range and, on the first one outside, raises
 * under the caller's identifier with the whole value displayed. The two range predicates are
 * shared between the array checks and callers that test a single number.
 */
#include "location/value_range_validate.hpp"

#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

// An empty value is in range, as there is no element to fail.
template <bool (*InRange)(double) noexcept>
bool all_in_range(const Value& x) {
    if (x.is_double()) {
        for (double v : x.view<double>())
            if (!InRange(v)) return false;
        return true;
    }
    for (std::size_t i = 0; i < x.numel(); ++i)
        if (!InRange(x.number_at(i))) return false;
    return true;
}

}  // namespace

// The negated comparisons are what let NaN through; x >= -128 && x <= 0 would refuse it.
bool rssi_in_range(double x) noexcept { return !(x < -128) && !(x > 0); }
bool tx_power_in_range(double x) noexcept { return !(x < -30) && !(x > 30); }

void rssi_value_validate(const Value& x, const char* identifier) {
    if (!all_in_range<rssi_in_range>(x)) {
        runtime::raise(identifier,
                       "Unexpected RSSI value; expected -128 <= numeric <= 0; observed " + bridge::variable_disp(x));
    }
}

void tx_power_value_validate(const Value& x, const char* identifier) {
    if (!all_in_range<tx_power_in_range>(x)) {
        runtime::raise(identifier, "Unexpected transmit power value; expected -30 <= numeric <= 30; observed " +
                                       bridge::variable_disp(x));
    }
}

void known_tx_power_validate(const Value& x, const char* identifier) {
    tx_power_value_validate(x, identifier);
    // The range check above lets NaN pass, so a second scan is needed to find it.
    for (std::size_t i = 0; i < x.numel(); ++i) {
        if (std::isnan(x.number_at(i))) {
            runtime::raise(identifier, "Unexpected transmit power value; expected -30 <= numeric <= 30; observed " +
                                           bridge::variable_disp(x));
        }
    }
}

bool is_power_of_two(double bin_ft) noexcept { return runtime::mod_floored(std::log2(bin_ft), 1) == 0; }

}  // namespace halqon::location
