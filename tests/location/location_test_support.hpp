// Small helpers shared by the location tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "common/parameter_override.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::location::testing {

inline const double kNan = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

struct Failure {
    std::string identifier;
    std::string message;
    bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.identifier << " " << f.message; }

// The error a call raises; an empty Failure when it raises none.
inline Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {};
}

using halqon::testing::ParameterOverride;

}  // namespace halqon::location::testing
