// Small helpers shared by the location tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/parameter_override.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"

namespace halqon::location::testing {

inline const double kNan = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

struct Failure {
    std::string identifier;
    std::string message;
    bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.identifier << " " << f.message; }

// The error a call raises; an empty Failure when it raises none.
inline Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const runtime::EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {};
}

using halqon::testing::ParameterOverride;

// One element of location_info for a location: by default a 4x4 map of
// -60 dBm on 1-ft bins at the origin, heard at -60 dBm, unswept.
struct ApRecord {
    runtime::Value start_ft = runtime::Value::row({0, 0});
    double bin_ft = 1;
    runtime::Value heatmap = runtime::Value::filled(runtime::Dims(4, 4), -60);
    runtime::Value plmodel_stddev_db = runtime::Value::scalar(4);
    double heatmap_tx_power_dbm = 15;
    double ap_rssi_dbm = -60;
    double client_tx_power_dbm = 15;
    double client_tx_power_dbm_is_swept = 0;

    runtime::Value value() const {
        using runtime::Value;
        return Value::make_struct({{"start_ft", start_ft},
                                   {"bin_ft", Value::scalar(bin_ft)},
                                   {"heatmap", heatmap},
                                   {"plmodel_stddev_db", plmodel_stddev_db},
                                   {"heatmap_tx_power_dbm", Value::scalar(heatmap_tx_power_dbm)},
                                   {"ap_rssi_dbm", Value::scalar(ap_rssi_dbm)},
                                   {"client_tx_power_dbm", Value::scalar(client_tx_power_dbm)},
                                   {"client_tx_power_dbm_is_swept", Value::scalar(client_tx_power_dbm_is_swept)}});
    }
};

inline runtime::Value records(const std::vector<ApRecord>& aps) {
    std::vector<runtime::Value> v;
    for (const ApRecord& a : aps) v.push_back(a.value());
    return runtime::vertcat(std::span<const runtime::Value>(v));
}

// One floor's snap points (per-floor form) on the grid of bin_ft that begins at 0 ft.
inline runtime::Value snap_points(double bin_ft, runtime::Value lines = runtime::Value::zeros(0, 4),
                                  runtime::Value start_idx = runtime::Value::row({1.5, 1.5})) {
    return runtime::Value::make_struct(
        {{"start_idx", start_idx}, {"bin_ft", runtime::Value::scalar(bin_ft)}, {"lineidx_count_xyidx", lines}});
}

}  // namespace halqon::location::testing
