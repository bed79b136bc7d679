// Small helpers shared by the radio tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/parameter_override.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::radio::testing {

struct Failure {
    std::string identifier;
    std::string message;
};

// The error a call raises; fails the test when it raises none.
inline Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

using halqon::testing::ParameterOverride;

inline constexpr double kRadPerDeg = 3.141592653589793 / 180;

}  // namespace halqon::radio::testing
