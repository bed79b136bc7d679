// Work split over a fixed pool of threads, with the results of running in order.
//
// parallel_for(n, work, then) runs work(i) for every item, side by side, then
// then(i) on the calling thread in item order. What an item does must depend
// only on its own inputs: it writes its own result slot and no process-wide
// state. Everything that runs in order (sums, "first minimum wins", storing
// into shared caches) goes into then(i).
//
// The outcome is the one of running work(0), then(0), work(1), then(1), ...
// on one thread: when items fail, the error of the lowest failing item is
// raised on the calling thread with its identifier, message and trace, after
// then() of the items before it; items after it are not started, or their
// results are dropped. Warnings of the items print in item order.
//
// Inside an item (and on any thread while it runs one) a nested parallel_for
// runs in order on that thread. Nothing else in the engine starts threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace halqon::runtime {

// Workers a parallel_for uses: OMP_NUM_THREADS when it is a positive whole
// number, else the hardware's thread count (at least 1, at most 256).
std::size_t worker_count();

// Sets the worker count for its lifetime, whatever OMP_NUM_THREADS says: for
// tests and benchmarks that compare counts. Not for use while a loop runs.
class WorkerCountOverride {
public:
    explicit WorkerCountOverride(std::size_t workers);
    ~WorkerCountOverride();
    WorkerCountOverride(const WorkerCountOverride&) = delete;
    WorkerCountOverride& operator=(const WorkerCountOverride&) = delete;

private:
    std::size_t previous_;
};

using ItemFn = std::function<void(std::size_t)>;

// Runs the items as described above. `failed`, when given, runs on the calling
// thread for the lowest failing item, in its place in the order, before its
// error is raised.
void parallel_for(std::size_t n, const ItemFn& work, const ItemFn& then = {}, const ItemFn& failed = {});

// True while the current thread runs an item of a parallel_for that is split
// over more than one worker (the calling thread included).
bool in_parallel_item() noexcept;

// The index of the worker running the current item, 0 <= index < worker_count()
// of its loop; 0 outside any loop. Per-worker scratch is indexed by it.
std::size_t worker_index() noexcept;

}  // namespace halqon::runtime
