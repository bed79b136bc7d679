// Small helpers shared by the radio tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::radio::testing {

using halqon::testing::Failure;
using halqon::testing::failure_of;

using halqon::testing::ParameterOverride;

inline constexpr double kRadPerDeg = 3.141592653589793 / 180;

}  // namespace halqon::radio::testing
