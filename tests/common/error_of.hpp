// The identifier and message of the engine error a call raises, for any test suite.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/error.hpp"

namespace halqon::testing {

// Runs f and returns the identifier and message of the EngineError it raises,
// or "(no error)" and an empty message.
template <class F>
std::pair<std::string, std::string> error_of(F&& f) {
    try {
        f();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {"(no error)", ""};
}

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

}  // namespace halqon::testing
