// The reader of location-accuracy test logs: comma-separated lines of header
// and data records grouped in blocks between separator lines. One log file
// becomes its per-sample columns, their error distances and time weights, and
// the file's span of test time.
#pragma once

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

struct LogRecord {
    std::vector<std::string> MAC, time, LS_name;  // LS_name stays empty in the 12-field form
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

// Reads a log held in memory. The 90 % error is computed only when asked.
LogReadResult parse_accuracy_log(std::string_view bytes, LogLayout layout, bool with_mse90);
// Reads a log file; a file that cannot be opened or read is a format failure.
LogReadResult read_accuracy_log_file(std::string_view path, LogLayout layout, bool with_mse90);

// A number in the log's notation: blanks around it, an optional sign, digits
// with an optional point, an optional exponent, or NaN or Inf in any letter
// case. Overflow gives +-Inf and underflow 0. False when the text is not such
// a number.
bool parse_log_number(std::string_view text, double& out);

}  // namespace halqon::accuracy
