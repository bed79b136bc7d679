#include "runtime/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

constexpr std::size_t kMaxWorkers = 256;

std::atomic<std::size_t> g_override{0};

thread_local bool t_in_item = false;
thread_local std::size_t t_worker = 0;
// Loops open on this thread: a loop inside an item runs in order.
thread_local int t_depth = 0;

std::size_t from_environment() {
    if (const char* text = std::getenv("OMP_NUM_THREADS")) {
        char* end = nullptr;
        const long long n = std::strtoll(text, &end, 10);
        // A list ("4,2") names the outermost level first.
        if (end != text && (*end == '\0' || *end == ',') && n > 0)
            return std::min<std::size_t>(static_cast<std::size_t>(n), kMaxWorkers);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw, 1, kMaxWorkers);
}

// Threads that wait for loops. The calling thread is worker 0 of every loop,
// so a loop of w workers wakes w - 1 of them. One loop runs at a time; a
// loop that finds the pool busy (another thread's) runs in order.
class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }

    bool try_acquire() { return busy_.try_lock(); }
    void release() { busy_.unlock(); }

    // Runs body(w) for w in [0, workers), body(0) on the calling thread.
    void run(std::size_t workers, const std::function<void(std::size_t)>& body) {
        {
            std::lock_guard lock(m_);
            while (threads_.size() + 1 < workers) {
                const std::size_t index = threads_.size() + 1;
                try {
                    // It waits for loops after the last one it could have seen.
                    threads_.emplace_back(
                        [this, index, seen = generation_](std::stop_token stop) { serve(stop, index, seen); });
                } catch (const std::system_error&) {
                    // The system gives no more threads: the loop makes do with those it has.
                    workers = threads_.size() + 1;
                }
            }
            body_ = &body;
            wanted_ = workers;
            running_ = workers - 1;
            ++generation_;
        }
        wake_.notify_all();
        body(0);
        std::unique_lock lock(m_);
        done_.wait(lock, [&] { return running_ == 0; });
        body_ = nullptr;
    }

private:
    Pool() = default;

    void serve(std::stop_token stop, std::size_t index, std::uint64_t seen) {
        for (;;) {
            const std::function<void(std::size_t)>* body = nullptr;
            {
                std::unique_lock lock(m_);
                if (!wake_.wait(lock, stop, [&] { return generation_ != seen; })) return;
                seen = generation_;
                if (index >= wanted_) continue;
                body = body_;
            }
            (*body)(index);
            {
                std::lock_guard lock(m_);
                --running_;
            }
            done_.notify_one();
        }
    }

    std::mutex busy_;
    std::mutex m_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t wanted_ = 0;
    std::size_t running_ = 0;
    // Last member: its threads stop and join before the rest goes.
    std::vector<std::jthread> threads_;
};

// What one item left for the calling thread.
struct Outcome {
    detail::ItemCapture capture;
    std::exception_ptr error;
    std::vector<const char*> unwound;
};

void replay(const detail::ItemCapture& c) {
    for (const auto& [identifier, text] : c.warnings) warning(identifier, text);
    if (c.has_error) set_last_error(c.last_error);
}

void run_in_order(std::size_t n, const ItemFn& work, const ItemFn& then, const ItemFn& failed) {
    for (std::size_t i = 0; i < n; ++i) {
        try {
            work(i);
        } catch (...) {
            if (failed) failed(i);
            throw;
        }
        if (then) then(i);
    }
}

struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
};

}  // namespace

std::size_t worker_count() {
    const std::size_t forced = g_override.load(std::memory_order_relaxed);
    return forced ? forced : from_environment();
}

WorkerCountOverride::WorkerCountOverride(std::size_t workers)
    : previous_(g_override.exchange(std::clamp<std::size_t>(workers, 1, kMaxWorkers))) {}

WorkerCountOverride::~WorkerCountOverride() { g_override.store(previous_); }

bool in_parallel_item() noexcept { return t_in_item; }

std::size_t worker_index() noexcept { return t_worker; }

void parallel_for(std::size_t n, const ItemFn& work, const ItemFn& then, const ItemFn& failed) {
    const std::size_t workers = std::min(worker_count(), n);
    if (workers <= 1 || t_depth > 0) {
        DepthGuard depth;
        run_in_order(n, work, then, failed);
        return;
    }
    Pool& pool = Pool::instance();
    if (!pool.try_acquire()) {
        DepthGuard depth;
        run_in_order(n, work, then, failed);
        return;
    }

    // Only items that raised or warned leave anything, so the loop's own
    // memory grows with those, not with the item count.
    std::mutex outcomes_mutex;
    std::unordered_map<std::size_t, Outcome> outcomes;
    std::atomic<std::size_t> next{0};
    // The lowest failing item so far; items after it are not started.
    std::atomic<std::size_t> first_failed{n};
    const std::vector<const char*> frames = detail::thread_frames();
    const std::thread::id caller = std::this_thread::get_id();

    const std::function<void(std::size_t)> body = [&](std::size_t w) {
        DepthGuard depth;
        const bool foreign_thread = std::this_thread::get_id() != caller;
        std::vector<const char*> own_frames;
        if (foreign_thread) {
            own_frames = std::move(detail::thread_frames());
        }
        t_worker = w;
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n || i > first_failed.load(std::memory_order_acquire)) break;
            Outcome out;
            // An item sees the frames the loop was called in, as it would in order.
            if (foreign_thread) detail::thread_frames() = frames;
            detail::thread_unwound().clear();
            detail::set_item_capture(&out.capture);
            t_in_item = true;
            try {
                work(i);
            } catch (...) {
                out.error = std::current_exception();
                out.unwound = detail::thread_unwound();
                std::size_t seen = first_failed.load(std::memory_order_relaxed);
                while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_acq_rel)) {
                }
            }
            t_in_item = false;
            detail::set_item_capture(nullptr);
            if (out.error || out.capture.has_error || out.capture.warned) {
                std::lock_guard lock(outcomes_mutex);
                outcomes.emplace(i, std::move(out));
            }
        }
        t_worker = 0;
        if (foreign_thread) detail::thread_frames() = std::move(own_frames);
        detail::thread_unwound().clear();
    };
    try {
        pool.run(workers, body);
    } catch (...) {
        pool.release();
        throw;
    }
    pool.release();

    const std::size_t last = first_failed.load();
    for (std::size_t i = 0; i < n && i <= last; ++i) {
        const auto it = outcomes.find(i);
        if (it != outcomes.end()) replay(it->second.capture);
        if (i == last) {
            if (failed) failed(i);
            detail::thread_unwound() = std::move(it->second.unwound);
            std::rethrow_exception(it->second.error);
        }
        if (then) then(i);
    }
}

}  // namespace halqon::runtime
