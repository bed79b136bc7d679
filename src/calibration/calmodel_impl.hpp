// The store of calibration models: open models as records of a process-wide
// list under integer handles (from 1, never reused, at most 20 open), and the
// one entry of the four model requests. Every method works on a copy of the
// record; only a successful update is stored back.
#pragma once

#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

inline constexpr std::size_t MAX_SIMULTANEOUS_CALMODELS = 20;

struct CalmodelOutputs {
    runtime::Value out1, out2, out3, out4, out5, out6, out7;
};

// method_str "init" (the twelve inputs of calmodel_init_impl), "update",
// "compute_plmodel" or "finish" (handle first); others fail with
// "calmodel_impl05:system".
CalmodelOutputs calmodel_impl(const runtime::Value& method_str, std::span<const runtime::Value> inputs);

// The 16 fields of a calibration model record, in order.
const std::vector<std::string>& calmodel_fields();

}  // namespace halqon::calibration
