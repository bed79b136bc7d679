// Inputs and helpers of the planning request's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::planning::testing {

using halqon::testing::ParameterOverride;
using runtime::Value;

using halqon::testing::Failure;
using halqon::testing::failure_of;

// Short wrappers turn C++ literals into runtime values, and the two builders below assemble these
// into the structs a test takes as input.
inline Value T(const char* s) { return Value::text(s); }
inline Value S(double v) { return Value::scalar(v); }

// One radio record; without_tilt leaves elevation_rad out.
inline Value radio_record(double band, const char* antenna, const char* rate, double tx_power_dbm = 20,
                          bool without_tilt = false) {
    // The rate is stored as text despite its numeric name, while band and power are scalars.
    std::vector<Value::Field> f{{"band", S(band)},
                                {"tx_power_dbm", S(tx_power_dbm)},
                                {"antenna_name", T(antenna)},
                                {"mac_data_rate_mbps", T(rate)}};
    // Left out, the field is absent from the struct rather than present and empty.
    if (!without_tilt) f.push_back({"elevation_rad", S(0)});
    return Value::make_struct(std::move(f));
}

// Passing one argument replaces a alone; bg keeps its default row, which differs from a's only in
// the middle entry, -40 against -47.
inline Value plmodel_info(Value a = Value::row({-3.3, -47, 7}), Value bg = Value::row({-3.3, -40, 7})) {
    return Value::make_struct({{"a", std::move(a)}, {"bg", std::move(bg)}, {"client_tx_power_dbm_is_swept", S(0)}});
}

}  // namespace halqon::planning::testing
