// The identifier and message of the engine error a call raises, for any test suite.
#pragma once

#include <string>
#include <utility>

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

}  // namespace halqon::testing
