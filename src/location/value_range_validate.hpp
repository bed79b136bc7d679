// The value ranges the location accepts, shared by the location request and
// the floor and AP choice, each raising under its caller's identifier with the
// same texts. NaN passes both ranges; the bounds are included.
#pragma once

#include "runtime/value.hpp"

namespace halqon::location {

// RSSI in dBm: -128 to 0. Fails with "Unexpected RSSI value; expected -128 <=
// numeric <= 0; observed " and the value display.
void rssi_value_validate(const runtime::Value& x, const char* identifier);
bool rssi_in_range(double x) noexcept;

// Transmit power in dBm: -30 to 30. Fails with "Unexpected transmit power
// value; expected -30 <= numeric <= 30; observed " and the value display.
void tx_power_value_validate(const runtime::Value& x, const char* identifier);
// The same check, and a NaN fails it too with the same message: the requests
// move maps by their powers, and a NaN power would make every bin NaN.
void known_tx_power_validate(const runtime::Value& x, const char* identifier);
bool tx_power_in_range(double x) noexcept;

// A bin edge is a power of two, whole or fractional (0.5, 1, 2, ...): its
// base-2 logarithm leaves no remainder. 0, negative, NaN and Inf edges fail.
bool is_power_of_two(double bin_ft) noexcept;

}  // namespace halqon::location
