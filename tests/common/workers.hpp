// Runs a call with a set number of workers and keeps what a caller sees of it:
// its result, or the error it raised with its trace and the last-error text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

namespace halqon::testing {

template <class R>
struct Outcome {
    R result{};
    bool failed = false;
    std::string identifier, message, last_error_text;
    std::vector<std::string> stack;
};

template <class F>
auto with_workers(std::size_t workers, F&& f) -> Outcome<decltype(f())> {
    runtime::WorkerCountOverride count(workers);
    Outcome<decltype(f())> out;
    try {
        out.result = f();
    } catch (...) {
        const runtime::EngineError e = runtime::record_exception(std::current_exception());
        out.failed = true;
        out.identifier = e.identifier();
        out.message = e.message();
        out.stack = e.stack();
        out.last_error_text = runtime::last_error().text;
    }
    return out;
}

// The error parts of two outcomes agree.
#define HALQON_EXPECT_SAME_ERROR(a, b)                   \
    do {                                                 \
        EXPECT_EQ((a).failed, (b).failed);               \
        EXPECT_EQ((a).identifier, (b).identifier);       \
        EXPECT_EQ((a).message, (b).message);             \
        EXPECT_EQ((a).stack, (b).stack);                 \
        EXPECT_EQ((a).last_error_text, (b).last_error_text); \
    } while (0)

}  // namespace halqon::testing
