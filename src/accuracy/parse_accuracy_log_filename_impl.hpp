// "parse_accuracy_log_filename": the time-weighted accuracy of the log files
// the host names, read in their 12-field form.
#pragma once

#include "runtime/value.hpp"

namespace halqon::accuracy {

struct AccuracyLogFilenameResult {
    runtime::Value accuracy_percentage, num_pts, status;
};

AccuracyLogFilenameResult parse_accuracy_log_filename_impl(const runtime::Value& log_filenames,
                                                           const runtime::Value& threshold_distance_m);

}  // namespace halqon::accuracy
