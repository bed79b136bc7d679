// Small helpers shared by the radio tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridge/parameter_table.hpp"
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

// Sets a parameter for the life of the object and puts the old value back.
class ParameterOverride {
public:
    ParameterOverride(const char* name, runtime::Value value) : name_(name), old_(bridge::parameter_get(name)) {
        bridge::parameter_get_set_impl(runtime::Value::text("set"), runtime::Value::text(name_), std::move(value));
    }
    ~ParameterOverride() {
        bridge::parameter_get_set_impl(runtime::Value::text("set"), runtime::Value::text(name_), old_);
    }
    ParameterOverride(const ParameterOverride&) = delete;
    ParameterOverride& operator=(const ParameterOverride&) = delete;

private:
    std::string name_;
    runtime::Value old_;
};

inline constexpr double kRadPerDeg = 3.141592653589793 / 180;

}  // namespace halqon::radio::testing
