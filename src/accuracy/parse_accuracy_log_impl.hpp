// "parse_accuracy_log": the location-accuracy tests whose logs lie in the
// directory "logs" under a test directory, pooled, with per-file 90 % errors,
// the time-weighted accuracy and, on request, one error image per log file.
#pragma once

#include "runtime/value.hpp"

namespace halqon::accuracy {

struct AccuracyLogResult {
    runtime::Value MAC, AX, AY, AFID, X, Y, FID, time, alys_MSE, alys_wt, dstatus, LS_name, alys_MSE90,
        alys_MSE90MAC, accuracy_percentage, status;
};

AccuracyLogResult parse_accuracy_log_impl(const runtime::Value& log_dir, const runtime::Value& threshold_distance_m,
                                          const runtime::Value& flr_imagename,
                                          const runtime::Value& flr_width_length, const runtime::Value& get_err_img,
                                          const runtime::Value& ver);

}  // namespace halqon::accuracy
