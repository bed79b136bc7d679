/*
 * Turns request arguments into a name and a limit in feet, the unit of the log's errors, then
 * weighs errors against such a limit.
 */
#include "accuracy/accuracy_common.hpp"

#include "accuracy/accuracy_log_reader.hpp"
#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::accuracy {

std::optional<std::string> row_text_name(const runtime::Value& v) {
    // A 0-by-0 char array has no row, so it gives nothing here.
    if (!v.is_char() || v.ndims() != 2 || v.rows() != 1) return std::nullopt;
    return runtime::try_file_path(v);
}

double threshold_ft(const runtime::Value& threshold_distance_m) {
    if (!(threshold_distance_m.is_numeric() || threshold_distance_m.is_logical()) || threshold_distance_m.numel() != 1) {
        runtime::raise(runtime::ids::dims, "threshold distance must be one number");
    }
    return threshold_distance_m.scalar_value() / kMPerFt;
}

double time_share_below(const std::vector<double>& err, const std::vector<double>& wt, double threshold, double total) {
    double sum = 0;
    for (std::size_t i = 0; i < err.size(); ++i) {
        // An error of +Inf never passes, so its time adds nothing. Errors {1, 5}, weights {2, 3},
        // threshold 5 and total 5 give 40.
        if (err[i] < threshold) sum += wt[i];
    }
    return sum * 100 / total;
}

}  // namespace halqon::accuracy
