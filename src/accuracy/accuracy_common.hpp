// Helpers the two accuracy-log requests share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::accuracy {

// One row of text as the bytes of a name; nothing for anything else or a name
// holding a NUL.
std::optional<std::string> row_text_name(const runtime::Value& v);

// The threshold in feet of a threshold in metres: one number, else
// runtime_dims01:system.
double threshold_ft(const runtime::Value& threshold_distance_m);

// 100 x (sum of the weights whose error is strictly below the threshold) / total.
double time_share_below(const std::vector<double>& err, const std::vector<double>& wt, double threshold_ft,
                        double total);

}  // namespace halqon::accuracy
