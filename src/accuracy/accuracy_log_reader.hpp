// The reader of location-accuracy test logs: comma-separated lines of header
// and data records grouped in blocks between separator lines. One log file
// becomes its per-sample columns, their error distances and time weights, and
// the file's span of test time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scalar_math.hpp"

namespace halqon::accuracy {

// Metres per foot as 12 x 0.0254 in doubles, one unit in the last place below
// the double nearest 0.3048.
inline constexpr double kMPerFt = runtime::kMPerFt;

// Field layouts: 13 fields (version 0), 17 (version 1), or the 12-field form
// of named log files (version 0 without the name field).
enum class LogLayout { version0, version1, named12 };

// version 1 selects version 1; every other value version 0.
LogLayout layout_for_version(double ver);

// A column of texts held in one run of characters. A text equal to the one
// before it shares its characters: MAC and name columns repeat one text over
// thousands of rows.
class TextColumn {
public:
    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t i) const { return {chars_.data() + spans_[i].offset, spans_[i].size}; }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    // Whether text i (i > 0) equals the one before it. Every way of filling a
    // column gives equal neighbours one span, so the spans tell.
    bool same_as_previous(std::size_t i) const {
        const Span& a = spans_[i - 1];
        const Span& b = spans_[i];
        return a.offset == b.offset && a.size == b.size;
    }
    // The characters of every text that differs from the one before it, in
    // order.
    std::string_view chars() const { return chars_; }
    void reserve(std::size_t n) { spans_.reserve(n); }
    void push_back(std::string_view text);
    void assign(std::size_t n, std::string_view text);
    void clear();

private:
    struct Span {
        std::size_t offset, size;
    };
    std::string chars_;
    std::vector<Span> spans_;
};

struct LogRecord {
    TextColumn MAC, time, LS_name;  // LS_name stays empty in the 12-field form
    std::vector<double> AFID, AX, AY, FID, X, Y, dstatus;
    std::vector<double> alys_MSE;  // error distance, feet; +Inf on another floor
    std::vector<double> alys_wt;   // time weight, days
    double alys_MSE90 = 0;         // 90 % error, feet
    double span = 0;               // sum of the block spans, days
};

enum class LogFailure {
    none,
    format,           // unreadable, no header line, bad block start, bad times, no 90 % position
    empty,            // no actual-x value
    missing_entries,  // numeric columns of different lengths
};

struct LogReadResult {
    LogFailure failure = LogFailure::none;
    LogRecord record;  // meaningful only without failure
};

// Lines longer than this fail their file.
inline constexpr std::size_t kLogMaxLineBytes = std::size_t{1} << 20;
// Log files larger than this fail as unreadable, before any byte is read.
inline constexpr std::uint64_t kLogMaxFileBytes = std::uint64_t{512} << 20;

// What a reading keeps: the 90 % error is computed only when asked, and the
// text columns (MAC, time, LS_name) stay empty unless asked for.
struct LogReadOptions {
    bool with_mse90 = true;
    bool keep_texts = true;
};

// Reads a log held in memory.
LogReadResult parse_accuracy_log(std::string_view bytes, LogLayout layout, LogReadOptions options);
inline LogReadResult parse_accuracy_log(std::string_view bytes, LogLayout layout, bool with_mse90) {
    return parse_accuracy_log(bytes, layout, LogReadOptions{with_mse90, true});
}
// Bytes asked of the file at a time.
inline constexpr std::size_t kLogReadChunkBytes = std::size_t{64} << 10;

// Reads a log file in one pass, holding about two chunks of it at a time (more
// only for a line longer than a chunk). A file that cannot be opened or read,
// is not a regular file (a FIFO or a device) or is larger than max_bytes is a
// format failure. Tests and fuzzers pass small chunks.
LogReadResult read_accuracy_log_file(std::string_view path, LogLayout layout, LogReadOptions options,
                                     std::uint64_t max_bytes = kLogMaxFileBytes,
                                     std::size_t chunk_bytes = kLogReadChunkBytes);
inline LogReadResult read_accuracy_log_file(std::string_view path, LogLayout layout, bool with_mse90) {
    return read_accuracy_log_file(path, layout, LogReadOptions{with_mse90, true});
}

// A number in the log's notation: blanks around it, an optional sign, digits
// with an optional point, an optional exponent, or NaN or Inf in any letter
// case. Overflow gives +-Inf and underflow 0. False when the text is not such
// a number.
bool parse_log_number(std::string_view text, double& out);

}  // namespace halqon::accuracy
