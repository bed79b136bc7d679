/*
 * Checks what an error or a warning leaves behind: the exception itself, the record of the last
 * one, and the text printed. Nested Frame objects supply the trace that a raise picks up. The last
 * error and the memory of printed warnings outlive a single call, so the tests read the first
 * right after a catch and reset the second before they count output.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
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
        // The trace runs from the innermost frame outwards.
        EXPECT_EQ(e.stack(), (std::vector<std::string>{"inner_op", "outer_op"}));
    }
    EXPECT_EQ(last_error().identifier, "inner_op02:system");
    EXPECT_EQ(last_error().text,
              "Error using ==> inner_op\nUnexpected thing: expected x; observed y\nIn inner_op\nIn outer_op");
    // Unwinding has popped both frames by now, while the exception still holds its own copy of
    // their names.
    EXPECT_TRUE(frame_stack().empty());
}

TEST(Errors, ForeignExceptionsBecomeEngineErrors) {
    try {
        Frame f("allocating_op");
        throw std::bad_alloc();
    } catch (...) {
        // The Frame is already destroyed when the handler runs, so the trace has to survive the
        // unwinding for allocating_op to be found here.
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

TEST(Warnings, EachPrintsOnceUntilTheNextCall) {
    reset_warnings();
    testing::internal::CaptureStdout();
    for (int k = 0; k < 1000; ++k) warning("test_op01:system", "the same thing again");
    // A repeat is judged by the identifier when there is one, so this new text stays silent, while
    // the old text under test_op02 prints. With an empty identifier the text decides. The 1005
    // calls thus print four lines.
    warning("test_op01:system", "the same thing about another item");
    warning("test_op02:system", "the same thing again");
    warning("", "no identifier");
    warning("", "no identifier");
    warning("", "no identifier, another text");
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, "Warning: the same thing again\nWarning: the same thing again\nWarning: no identifier\n"
                     "Warning: no identifier, another text\n");

    // Repeats stay silent, but still count as the last warning.
    testing::internal::CaptureStdout();
    warning("test_op01:system", "another text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(last_warning_identifier(), "test_op01:system");

    reset_warnings();
    testing::internal::CaptureStdout();
    warning("test_op01:system", "the same thing again");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: the same thing again\n");
}

}  // namespace
}  // namespace halqon::runtime
