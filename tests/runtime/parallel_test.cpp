/*
 * Checks that parallel_for behaves the same to its caller however many workers run it. run_loop
 * performs one loop and records what the caller can observe: completion order, the failure
 * reported, the error stack, the last error and the printed warnings. A run with one worker serves
 * as the reference for runs with 2 and 8. The other tests cover nested, single-item and empty
 * loops, and where the worker count comes from.
 */
#include "runtime/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

// What one loop leaves behind for its caller. After a loop without failures the error fields stay
// empty.
struct LoopRun {
    std::vector<std::size_t> then_order;
    std::vector<std::size_t> failed_items;
    std::string identifier, message, last_error_text, printed;
    std::vector<std::string> stack;
};

// Items 0..n-1 square their index into a slot; the items listed in `fail`
// raise (odd ones) or throw a foreign exception (even ones); each warns.
LoopRun run_loop(std::size_t workers, std::size_t n, std::vector<std::size_t> fail) {
    WorkerCountOverride count(workers);
    // Warnings print once per kind, so without this reset a second run would print nothing and
    // could not match the first.
    reset_warnings();
    LoopRun r;
    // -1 is not the square of any index, so a slot whose item did not run cannot pass for a
    // finished one.
    std::vector<double> slots(n, -1);
    testing::internal::CaptureStdout();
    try {
        // Opened on the calling thread; the expected stack, "item_op" then "outer_op", requires it
        // to show in errors raised on a worker as well.
        Frame outer("outer_op");
        parallel_for(
            n,
            [&](std::size_t i) {
                Frame frame("item_op");
                warning("test:item" + std::to_string(i % 3), "item " + std::to_string(i));
                for (std::size_t f : fail) {
                    if (f != i) continue;
                    if (i % 2) raise("test:fail", "item " + std::to_string(i) + " failed");
                    throw std::out_of_range("item " + std::to_string(i));
                }
                slots[i] = double(i * i);
            },
            [&](std::size_t i) { r.then_order.push_back(i); },
            [&](std::size_t i) { r.failed_items.push_back(i); });
    } catch (...) {
        // Brings both kinds of failure to one form: an EngineError passes its identifier on, and
        // std::out_of_range is expected to come out as ids::index.
        const EngineError e = record_exception(std::current_exception());
        r.identifier = e.identifier();
        r.message = e.message();
        r.stack = e.stack();
        r.last_error_text = last_error().text;
    }
    r.printed = testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < n; ++i) {
        // Just the items whose completion was reported are checked. Others may have run on another
        // worker before the failure was known, so their slots prove nothing.
        const bool done = std::find(r.then_order.begin(), r.then_order.end(), i) != r.then_order.end();
        if (done) {
            EXPECT_EQ(slots[i], double(i * i)) << i;
        }
    }
    return r;
}

TEST(ParallelFor, ManyWorkersGiveTheOutcomeOfOne) {
    // Covers no failure, one, two of the same kind, and failure at the first and the last item.
    // {200, 6} lists the higher index first, so the order of the list cannot decide the outcome.
    const std::vector<std::vector<std::size_t>> cases = {{}, {37}, {11, 29}, {200, 6}, {0}, {255}};
    for (const auto& fail : cases) {
        const LoopRun one = run_loop(1, 256, fail);
        for (std::size_t workers : {2, 8}) {
            const LoopRun many = run_loop(workers, 256, fail);
            SCOPED_TRACE(testing::Message() << workers << " workers, " << fail.size() << " failing");
            EXPECT_EQ(many.then_order, one.then_order);
            EXPECT_EQ(many.failed_items, one.failed_items);
            EXPECT_EQ(many.identifier, one.identifier);
            EXPECT_EQ(many.message, one.message);
            EXPECT_EQ(many.stack, one.stack);
            EXPECT_EQ(many.last_error_text, one.last_error_text);
            EXPECT_EQ(many.printed, one.printed);
        }
    }
    const LoopRun ok = run_loop(8, 256, {});
    EXPECT_EQ(ok.then_order.size(), 256u);
    EXPECT_TRUE(ok.identifier.empty());
    // The lowest failing index decides: items 0 to 10 complete, which makes 11, item 11 is
    // reported, and item 29 is not mentioned even if it ran.
    const LoopRun failing = run_loop(8, 256, {29, 11});
    EXPECT_EQ(failing.then_order.size(), 11u);
    EXPECT_EQ(failing.failed_items, std::vector<std::size_t>{11});
    EXPECT_EQ(failing.identifier, "test:fail");
    EXPECT_EQ(failing.stack, (std::vector<std::string>{"item_op", "outer_op"}));
    const LoopRun foreign = run_loop(8, 256, {6, 200});
    EXPECT_EQ(foreign.identifier, ids::index);
    EXPECT_EQ(foreign.stack, (std::vector<std::string>{"item_op", "outer_op"}));
    // Warnings print once per kind, in item order.
    EXPECT_EQ(ok.printed, "Warning: item 0\nWarning: item 1\nWarning: item 2\n");
}

TEST(ParallelFor, NestedLoopsAndSmallCountsRunInOrder) {
    WorkerCountOverride count(8);
    std::vector<std::size_t> inner_order(4 * 16, 0);
    std::atomic<int> in_item{0};
    parallel_for(4, [&](std::size_t i) {
        if (in_parallel_item()) ++in_item;
        std::size_t k = 0;
        // k is a plain local counter, so the inner loop has to run in order on the outer item's
        // own thread. Item 2, for example, fills slots 32 to 47 with 0 to 15.
        parallel_for(16, [&](std::size_t j) { inner_order[i * 16 + k++] = j; });
    });
    EXPECT_EQ(in_item.load(), 4);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(inner_order[i * 16 + j], j);
    // Starts true so that the false expected below can come just from the body having run: a lone
    // item does not count as parallel.
    bool seen = true;
    parallel_for(1, [&](std::size_t) { seen = in_parallel_item(); });
    EXPECT_FALSE(seen);
    parallel_for(0, [&](std::size_t) { FAIL(); });
    // Overrides the 8 above for the rest of the test; with one worker, even 8 items are not
    // parallel ones.
    WorkerCountOverride one(1);
    parallel_for(8, [&](std::size_t) { seen = seen || in_parallel_item(); });
    EXPECT_FALSE(seen);
}

TEST(ParallelFor, WorkerCountFollowsTheEnvironment) {
    const char* saved = std::getenv("OMP_NUM_THREADS");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("OMP_NUM_THREADS", "3", 1);
    EXPECT_EQ(worker_count(), 3u);
    // In a list, one count per nesting level, the first is taken.
    setenv("OMP_NUM_THREADS", "5,2", 1);
    EXPECT_EQ(worker_count(), 5u);
    // Zero is no usable count, so the test asks just for some fallback of at least 1.
    setenv("OMP_NUM_THREADS", "0", 1);
    EXPECT_GE(worker_count(), 1u);
    {
        // An override beats the environment while it is in scope; the check after the block shows
        // the variable being read again.
        WorkerCountOverride count(7);
        EXPECT_EQ(worker_count(), 7u);
    }
    setenv("OMP_NUM_THREADS", "1", 1);
    EXPECT_EQ(worker_count(), 1u);
    // A variable that was absent is removed again, not left set to an empty string.
    if (saved)
        setenv("OMP_NUM_THREADS", keep.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}

}  // namespace
}  // namespace halqon::runtime
