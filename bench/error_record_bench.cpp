// The error record of a failed request while the process holds about 20 MB of
// state: the time of the update (MAT file, bzip2, base64, MIME) and the extra
// memory it needs at its peak.
//
// Memory is measured two ways:
//  - peak_extra_MB: every malloc/calloc/realloc/free of this process (the
//    engine's values and strings, matio's and libbz2's buffers) passes through
//    the counters below; the figure is the high-water mark of live bytes during
//    the update minus the live bytes before it.
//  - rss_delta_MB: in a forked child that builds the same state, the growth of
//    the peak resident set (getrusage ru_maxrss) across one update.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bridge/error_record.hpp"
#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

// --- counting allocator --------------------------------------------------------
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
constinit std::atomic<long long> g_live{0};
constinit std::atomic<long long> g_high{0};

void note_alloc(void* p) {
    if (!p) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long high = g_high.load();
    while (now > high && !g_high.compare_exchange_weak(high, now)) {
    }
}
void note_free(void* p) {
    if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    note_alloc(p);
    return p;
}
void* calloc(std::size_t n, std::size_t size) {
    void* p = __libc_calloc(n, size);
    note_alloc(p);
    return p;
}
void* realloc(void* old, std::size_t n) {
    note_free(old);
    void* p = __libc_realloc(old, n);
    if (p) {
        note_alloc(p);
    } else if (old && n) {
        note_alloc(old);  // the old block is still there
    }
    return p;
}
void free(void* p) {
    note_free(p);
    __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    note_alloc(p);
    return p;
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    void* p = memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using halqon::bridge::Global;
using halqon::runtime::ClassId;
using halqon::runtime::Dims;
using halqon::runtime::Value;
namespace bridge = halqon::bridge;
namespace runtime = halqon::runtime;

Value T(const std::string& s) { return Value::text(s); }

Value noisy_matrix(std::size_t rows, std::size_t cols, std::mt19937& gen, double base) {
    std::normal_distribution<double> noise(0.0, 3.0);
    Value m = Value::zeros(rows, cols);
    auto w = m.mutable_view<double>();
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i)
            w(i, j) = std::round((base - 0.1 * std::hypot(double(i) - rows / 2.0, double(j) - cols / 2.0) +
                                  noise(gen)) * 100) / 100;
    return m;
}

// Twenty open site surveys: per-AP heat maps and a sample table each.
std::size_t build_state() {
    std::mt19937 gen(42);
    constexpr std::size_t kSurveys = 20;
    Value list = Value::struct_array(Dims(1, kSurveys), {"handle", "heatmap", "dataset", "ap_mac_address"});
    std::size_t bytes = 0;
    for (std::size_t s = 0; s < kSurveys; ++s) {
        list.set_field("handle", Value::scalar(double(s + 1)), s);
        Value heatmap = noisy_matrix(200, 250, gen, -40);
        bytes += heatmap.numel() * 8;
        list.set_field("heatmap", std::move(heatmap), s);
        Value rssi = noisy_matrix(20000, 1, gen, -70);
        Value xyz = noisy_matrix(20000, 3, gen, 50);
        bytes += (rssi.numel() + xyz.numel()) * 8;
        list.set_field("dataset", Value::make_struct({{"ap_rssi_dbm", std::move(rssi)}, {"client_xyz_ft", std::move(xyz)}}),
                       s);
        Value macs = Value::cell(200, 1);
        for (std::size_t k = 0; k < 200; ++k) {
            char mac[18];
            std::snprintf(mac, sizeof mac, "00:1a:2b:%02zx:%02zx:%02zx", s, k / 256, k % 256);
            macs.set_cell(k, T(mac));
            bytes += 17 * 2;
        }
        list.set_field("ap_mac_address", std::move(macs), s);
    }
    bridge::global(Global::site_survey_list) = std::move(list);
    bridge::global(Global::site_survey_handle) = Value::scalar(kSurveys + 1);
    return bytes;
}

const std::string& work_dir() {
    static const std::string dir = [] {
        auto p = std::filesystem::temp_directory_path() / ("halqon_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

struct Failure {
    Value record;
    Value varargin;
};

// A failed request's record before the update, with the last error set.
Failure failed_request() {
    bridge::parameter_get_set_impl(T("set"), T("working_directory"), T(work_dir()));
    Failure f;
    f.varargin = Value::cell_row({T("site_survey_ap_info_compute_heatmap"),
                                  Value::cell_row({Value::make_struct({{"handle", Value::scalar(3)}})})});
    f.record = bridge::error_init(T("site_survey_ap_info_compute_heatmap"));
    try {
        runtime::Frame frame("site_survey_impl");
        runtime::raise("site_survey_impl03:system", "Unexpected handle: expected an open survey; observed 99");
    } catch (const runtime::EngineError&) {
    }
    return f;
}

void BM_ErrorUpdate(benchmark::State& state) {
    const std::size_t state_bytes = build_state();
    const Failure f = failed_request();
    double context_chars = 0;
    long long peak_extra = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        g_high.store(before);
        Value out = bridge::error_update(f.record, f.varargin);
        peak_extra = std::max(peak_extra, g_high.load() - before);
        context_chars = static_cast<double>(out.field("context_str").numel());
        benchmark::DoNotOptimize(out);
    }
    state.counters["state_MB"] = state_bytes / 1e6;
    state.counters["context_str_Mchar"] = context_chars / 1e6;
    state.counters["peak_extra_MB"] = static_cast<double>(peak_extra) / 1e6;
    bridge::global(Global::site_survey_list) = Value();
}
BENCHMARK(BM_ErrorUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ErrorUpdatePeakRss(benchmark::State& state) {
    double delta_mb = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            // The child has none of the parent's worker threads: it runs on one.
            const runtime::WorkerCountOverride one_worker(1);
            build_state();
            const Failure f = failed_request();
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            Value out = bridge::error_update(f.record, f.varargin);
            ::getrusage(RUSAGE_SELF, &after);
            const long kb = after.ru_maxrss - before.ru_maxrss;
            (void)!::write(fds[1], &kb, sizeof kb);
            ::_exit(0);
        }
        ::close(fds[1]);
        long kb = 0;
        (void)!::read(fds[0], &kb, sizeof kb);
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
        delta_mb = static_cast<double>(kb) * 1024 / 1e6;
    }
    state.counters["rss_delta_MB"] = delta_mb;
}
BENCHMARK(BM_ErrorUpdatePeakRss)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
