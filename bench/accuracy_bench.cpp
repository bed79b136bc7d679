// The accuracy-log requests over a test directory of 100 log files of 10,000
// lines (5,000 samples) each, with and without error images, from the page
// cache and with the log files dropped from it before every run; over one log
// of 101 MB, with the growth of resident memory during the call; and over a
// log of 2 GiB (a hole after one sample), which is refused unread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "accuracy/parse_accuracy_log_filename_impl.hpp"
#include "accuracy/parse_accuracy_log_impl.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;
namespace fs = std::filesystem;

constexpr int kFiles = 100;
constexpr int kSamples = 5000;

std::string time_text(long second_of_day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Tue Mar %02ld %02ld:%02ld:%02ld PST 2008", 4 + second_of_day / 86400,
                  second_of_day / 3600 % 24, second_of_day / 60 % 60, second_of_day % 60);
    return buf;
}

void write_floor_png(const std::string& path, unsigned rows, unsigned cols) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, cols, rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(cols * 3);
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            const bool wall = r % 100 < 3 || c % 150 < 3;
            row[3 * c] = row[3 * c + 1] = row[3 * c + 2] = wall ? 40 : 235;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// One client's log of `samples` samples in blocks of 50.
void write_log(const std::string& path, int f, int samples, std::mt19937& rng) {
    std::uniform_real_distribution<double> jitter(-12, 12);
    std::ofstream out(path);
    char mac[24];
    std::snprintf(mac, sizeof mac, "00:1a:2b:3c:%02x:%02x", f / 256, f % 256);
    long t = 36000;
    for (int s = 0; s < samples; ++s) {
        if (s % 50 == 0) out << "==========================================================\n";
        const std::string tt = time_text(t);
        out << tt << ",TP#" << s << ",MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n";
        char line[200];
        std::snprintf(line, sizeof line, "%s,%d,%s,1,60,40,%d,%.2f,%.2f,1.0,90,%d,ls-east\n", tt.c_str(), s, mac,
                      s % 17 == 0 ? 2 : 1, 60 + jitter(rng), 40 + jitter(rng), s % 4);
        out << line;
        t += 2 + s % 5;
    }
}

// A directory of this process's own: benchmark runs side by side must not
// remove each other's files.
std::string scratch_root(const char* name) {
    return (fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

struct TestDir {
    std::string root;
    std::vector<std::string> files;

    TestDir() {
        root = scratch_root("halqon-accuracy-bench");
        fs::remove_all(root);
        fs::create_directories(root + "/logs");
        fs::create_directories(root + "/images");
        std::mt19937 rng(7);
        for (int f = 0; f < kFiles; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "rf-%04d.log", f);
            const std::string path = root + "/logs/" + name;
            write_log(path, f, kSamples, rng);
            files.push_back(path);
        }
        write_floor_png(root + "/floor.png", 1000, 1500);
        // Written back once, so that the cold runs can drop clean pages.
        for (const std::string& path : files) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
    }
    // Drops the log files from the page cache.
    void evict() const {
        for (const std::string& path : files) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    ~TestDir() { fs::remove_all(root); }
};

long minor_faults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

TestDir& test_dir() {
    static TestDir dir;
    return dir;
}

// Arg: 0 without images, 1 with them; 2 without images from a cold page cache.
void BM_ParseAccuracyLog(benchmark::State& state) {
    TestDir& d = test_dir();
    const bool images = state.range(0) == 1;
    const bool cold = state.range(0) == 2;
    long faults = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            d.evict();
            state.ResumeTiming();
        }
        const long before = minor_faults();
        {
            auto r = halqon::accuracy::parse_accuracy_log_impl(
                Value::text(d.root), Value::scalar(3), Value::text(d.root + "/floor.png"), Value::row({150, 100}),
                Value::scalar(images ? 1 : 0), Value::scalar(0));
            benchmark::DoNotOptimize(r);
        }
        faults += minor_faults() - before;
    }
    // Page faults per call, the result's release included.
    state.counters["minflt"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParseAccuracyLog)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAccuracyLogFilename(benchmark::State& state) {
    TestDir& d = test_dir();
    std::vector<Value> names;
    for (const std::string& f : d.files) names.push_back(Value::text(f));
    const Value list = Value::cell_col(names);
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            d.evict();
            state.ResumeTiming();
        }
        auto r = halqon::accuracy::parse_accuracy_log_filename_impl(list, Value::scalar(3));
        benchmark::DoNotOptimize(r);
    }
}
// Arg: 0 warm, 1 from a cold page cache.
BENCHMARK(BM_ParseAccuracyLogFilename)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A test directory of one log: 560,000 samples in 101 MB, as a real long test.
struct LargeLog {
    std::string root, file;
    LargeLog() {
        root = scratch_root("halqon-accuracy-bench-large");
        fs::remove_all(root);
        fs::create_directories(root + "/logs");
        file = root + "/logs/rf-large.log";
        std::mt19937 rng(8);
        write_log(file, 1, 560000, rng);
    }
    ~LargeLog() { fs::remove_all(root); }
};

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// Arg: 0 "parse_accuracy_log", 1 "parse_accuracy_log_filename"; peak_rss_MB is
// the largest growth of resident memory over the runs.
void BM_AccuracyLogLarge(benchmark::State& state) {
    static LargeLog log;
    const bool named = state.range(0) == 1;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = status_kb("VmRSS");
        state.ResumeTiming();
        if (named) {
            auto r = halqon::accuracy::parse_accuracy_log_filename_impl(Value::cell_col({Value::text(log.file)}),
                                                                        Value::scalar(3));
            state.PauseTiming();
            peak = std::max(peak, static_cast<double>(status_kb("VmHWM") - before) / 1024.0);
            benchmark::DoNotOptimize(r);
        } else {
            auto r = halqon::accuracy::parse_accuracy_log_impl(Value::text(log.root), Value::scalar(3), Value::text(""),
                                                               Value::zeros(0, 0), Value::scalar(0), Value::scalar(0));
            state.PauseTiming();
            peak = std::max(peak, static_cast<double>(status_kb("VmHWM") - before) / 1024.0);
            benchmark::DoNotOptimize(r);
        }
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_AccuracyLogLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A log of 2 GiB in both requests: one sample and a hole. It must be refused
// before it is read, in microseconds, not read for seconds.
void BM_AccuracyLogOversized(benchmark::State& state) {
    struct Sparse {
        std::string root = scratch_root("halqon-accuracy-bench-sparse");
        std::string file = root + "/logs/rf-padded.log";
        Sparse() {
            fs::remove_all(root);
            fs::create_directories(root + "/logs");
            std::mt19937 rng(9);
            write_log(file, 2, 1, rng);
            if (::truncate(file.c_str(), off_t{2} << 30) != 0) std::abort();
        }
        ~Sparse() { fs::remove_all(root); }
    };
    static Sparse sparse;
    const bool named = state.range(0) == 1;
    for (auto _ : state) {
        if (named) {
            benchmark::DoNotOptimize(halqon::accuracy::parse_accuracy_log_filename_impl(
                Value::cell_col({Value::text(sparse.file)}), Value::scalar(3)));
        } else {
            benchmark::DoNotOptimize(halqon::accuracy::parse_accuracy_log_impl(
                Value::text(sparse.root), Value::scalar(3), Value::text(""), Value::zeros(0, 0), Value::scalar(0),
                Value::scalar(0)));
        }
    }
}
BENCHMARK(BM_AccuracyLogOversized)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
