// Tests of the model store: each starts and ends with no model open.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "bridge/globals.hpp"
#include "calibration/calmodel_impl.hpp"
#include "runtime/value.hpp"

namespace halqon::testing {

// Gives tests a clean model store and a short way to call it. The store lives in bridge globals
// that outlast a test, hence the reset on both sides.
class CalmodelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Both globals are cleared together, since the tests count on the first init after a reset
        // returning handle 1.
        bridge::global(bridge::Global::calmodel_list) = runtime::Value();
        bridge::global(bridge::Global::calmodel_handle) = runtime::Value();
    }
    static calibration::CalmodelOutputs call(const char* method, std::vector<runtime::Value> in) {
        return calibration::calmodel_impl(runtime::Value::text(method), in);
    }
    static runtime::Value list() { return bridge::global(bridge::Global::calmodel_list); }
};

}  // namespace halqon::testing
