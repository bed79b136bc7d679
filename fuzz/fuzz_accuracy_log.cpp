// The accuracy-log byte reader on any bytes, in all three field layouts, with
// and without the 90 % error. Any input must end in a record or one of the
// three failures; a record has one entry per sample in every column (none in
// the name column of the 12-field form), finite weights and a finite span, and
// the numbers must not depend on whether the 90 % error was asked for. The
// same bytes read from a file in reads of a few bytes, or read without their
// texts, must give the same failure and the same numbers.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "accuracy/accuracy_log_reader.hpp"

namespace {

using halqon::accuracy::LogFailure;
using halqon::accuracy::LogLayout;
using halqon::accuracy::LogReadResult;
using halqon::accuracy::LogRecord;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fuzz_accuracy_log: %s\n", what);
    std::abort();
}

void check_record(const LogRecord& r, LogLayout layout) {
    const std::size_t n = r.AX.size();
    if (n == 0) finding("a record without samples");
    for (const auto* col : {&r.AFID, &r.AY, &r.FID, &r.X, &r.Y, &r.dstatus, &r.alys_MSE, &r.alys_wt}) {
        if (col->size() != n) finding("numeric columns of different lengths");
    }
    if (r.MAC.size() != n || r.time.size() != n) finding("text columns of different lengths");
    if (r.LS_name.size() != (layout == LogLayout::named12 ? 0 : n)) finding("the name column has the wrong length");
    for (double w : r.alys_wt) {
        if (!std::isfinite(w)) finding("a weight that is not finite");
    }
    if (!std::isfinite(r.span)) finding("a span that is not finite");
    for (std::size_t i = 0; i < n; ++i) {
        if (r.time[i].size() < 28) finding("a sample with a short time text");
        const bool same_floor = r.AFID[i] == r.FID[i];
        if (same_floor ? !(r.alys_MSE[i] >= 0) && !std::isnan(r.alys_MSE[i]) : r.alys_MSE[i] != INFINITY) {
            finding("an error distance against its floors");
        }
    }
}

bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    }
    return true;
}

bool same_reading(const LogReadResult& a, const LogReadResult& b) {
    if (a.failure != b.failure) return false;
    if (a.failure != LogFailure::none) return true;
    const LogRecord &x = a.record, &y = b.record;
    return same_numbers(x.AFID, y.AFID) && same_numbers(x.AX, y.AX) && same_numbers(x.AY, y.AY) &&
           same_numbers(x.FID, y.FID) && same_numbers(x.X, y.X) && same_numbers(x.Y, y.Y) &&
           same_numbers(x.dstatus, y.dstatus) && same_numbers(x.alys_MSE, y.alys_MSE) &&
           same_numbers(x.alys_wt, y.alys_wt) && x.span == y.span &&
           (x.alys_MSE90 == y.alys_MSE90 || (std::isnan(x.alys_MSE90) && std::isnan(y.alys_MSE90)));
}

// The bytes as a file of their own, named by its descriptor.
struct MemoryFile {
    int fd;
    std::string path;
    explicit MemoryFile(std::string_view bytes) : fd(memfd_create("fuzz_accuracy_log", MFD_CLOEXEC)) {
        if (fd < 0) finding("memfd_create failed");
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) finding("writing the memory file failed");
            done += static_cast<std::size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { ::close(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const MemoryFile file(bytes);
        for (LogLayout layout : {LogLayout::version0, LogLayout::version1, LogLayout::named12}) {
            const LogReadResult with = halqon::accuracy::parse_accuracy_log(bytes, layout, true);
            const LogReadResult without = halqon::accuracy::parse_accuracy_log(bytes, layout, false);
            const std::size_t chunk = 1 + (size == 0 ? 0 : data[0] % 13);
            if (!same_reading(with, halqon::accuracy::read_accuracy_log_file(file.path, layout, {}, UINT64_MAX, chunk))) {
                finding("the file read in small reads differs from the bytes read at once");
            }
            if (!same_reading(with, halqon::accuracy::parse_accuracy_log(bytes, layout, {true, false}))) {
                finding("leaving the texts out changed the reading");
            }
            // Only the 90 % rule can fail the one and not the other.
            if (without.failure != LogFailure::none) {
                if (with.failure != without.failure) finding("the 90 % error changed how the reading failed");
                continue;
            }
            check_record(without.record, layout);
            if (with.failure == LogFailure::none) {
                check_record(with.record, layout);
                if (!same_numbers(with.record.alys_wt, without.record.alys_wt) ||
                    !same_numbers(with.record.alys_MSE, without.record.alys_MSE) ||
                    with.record.span != without.record.span) {
                    finding("the 90 % error changed the weights or errors");
                }
                if (!(with.record.span > 0) && with.record.alys_MSE90 != INFINITY) {
                    finding("a file without test time has a finite 90 % error");
                }
            } else if (with.failure != LogFailure::format || !(without.record.span > 0)) {
                finding("the 90 % rule failed other than by format, or without test time");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_accuracy_log: an exception left the reader: %s\n", e.what());
        std::abort();
    }
    return 0;
}
