#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

void inner() {
    Frame f("inner_op");
    raise("inner_op02:system", "Unexpected thing: expected x; observed y");
}

void outer() {
    Frame f("outer_op");
    inner();
}

TEST(Errors, RaiseRecordsTheLastErrorWithHeaderAndTrace) {
    try {
        outer();
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "inner_op02:system");
        EXPECT_EQ(e.stack(), (std::vector<std::string>{"inner_op", "outer_op"}));
    }
    EXPECT_EQ(last_error().identifier, "inner_op02:system");
    EXPECT_EQ(last_error().text,
              "Error using ==> inner_op\nUnexpected thing: expected x; observed y\nIn inner_op\nIn outer_op");
    EXPECT_TRUE(frame_stack().empty());
}

TEST(Errors, ForeignExceptionsBecomeEngineErrors) {
    try {
        Frame f("allocating_op");
        throw std::bad_alloc();
    } catch (...) {
        const EngineError e = record_exception(std::current_exception());
        EXPECT_EQ(e.identifier(), ids::memory);
        EXPECT_EQ(e.stack(), (std::vector<std::string>{"allocating_op"}));
    }
    EXPECT_EQ(last_error().identifier, ids::memory);
    clear_last_error_text();
    EXPECT_EQ(last_error().text, "");
}

TEST(Errors, RaiseWithoutIdentifierHasNoHeaderOutsideFrames) {
    try {
        raise_noid("plain message");
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "");
    }
    EXPECT_EQ(last_error().text, "plain message");
}

}  // namespace
}  // namespace halqon::runtime
