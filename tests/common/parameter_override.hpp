// Sets a parameter of the process-wide table for one scope, for any test suite.
#pragma once

#include <string>
#include <utility>

#include "bridge/parameter_table.hpp"
#include "runtime/value.hpp"

namespace halqon::testing {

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

// input_checking_enable for one scope.
class InputChecking : ParameterOverride {
public:
    explicit InputChecking(bool on) : ParameterOverride("input_checking_enable", runtime::Value::scalar(on ? 1 : 0)) {}
};

// input_checking_enable off for one scope.
class ChecksOff : InputChecking {
public:
    ChecksOff() : InputChecking(false) {}
};

}  // namespace halqon::testing
