// Helpers shared by the radio tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::radio::testing {

using halqon::testing::InputChecking;
using halqon::testing::error_of;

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

}  // namespace halqon::radio::testing
