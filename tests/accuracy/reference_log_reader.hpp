// The accuracy-log reader as it was before it read files in one streaming
// pass: the whole file split into lines, per-field strings, an index sort.
// Kept as the reference that the streaming reader must match bit for bit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accuracy/accuracy_log_reader.hpp"

namespace halqon::accuracy::reference {

struct RefRecord {
    std::vector<std::string> MAC, time, LS_name;
    std::vector<double> AFID, AX, AY, FID, X, Y, dstatus;
    std::vector<double> alys_MSE, alys_wt;
    double alys_MSE90 = 0;
    double span = 0;
};

struct RefResult {
    LogFailure failure = LogFailure::none;
    RefRecord record;
};

RefResult parse_accuracy_log_ref(std::string_view bytes, LogLayout layout, bool with_mse90);
bool parse_log_number_ref(std::string_view text, double& out);

}  // namespace halqon::accuracy::reference
