// Helpers shared by the radio tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::radio::testing {

using runtime::Value;

// Installs the wall material table for the test and restores the slot after.
class WithMaterialTable : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = bridge::global(bridge::Global::globalRfProperties);
        bridge::global(bridge::Global::globalRfProperties) = wall_get_params();
    }
    void TearDown() override { bridge::global(bridge::Global::globalRfProperties) = saved_; }

private:
    Value saved_;
};

// Sets input_checking_enable for one scope.
class InputChecking {
public:
    explicit InputChecking(bool on) {
        bridge::parameter_get_set_impl(Value::text("set"), Value::text("input_checking_enable"),
                                       Value::scalar(on ? 1 : 0));
    }
    ~InputChecking() {
        bridge::parameter_get_set_impl(Value::text("set"), Value::text("input_checking_enable"), Value::scalar(1));
    }
};

// Runs f and returns the identifier and message of the EngineError it raises.
template <class F>
std::pair<std::string, std::string> error_of(F&& f) {
    try {
        f();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {"(no error)", ""};
}

}  // namespace halqon::radio::testing
