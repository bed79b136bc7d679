// Sample records, datasets and helpers shared by the survey tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/value.hpp"

namespace halqon::survey::testing {

using runtime::Value;

// The name and the band travel separately in a sample, so a test that switches antenna must set
// ap_antenna_name and ap_band together: this name with band 1, the other with band 0.
inline constexpr const char* kAntenna2G4 = "CEILING-MOUNT-2G4";  // band 1
inline constexpr const char* kAntenna5G = "CEILING-MOUNT-5G";    // band 0

// One RSSI sample; the defaults form a valid record.
struct Sample {
    double dataset_id = 1;
    std::string ap_mac_address = "00:00:00:00:00:01";
    std::string ap_floor_id = "F1";
    // With the default client at {10, 0, 3}, the link runs 10 ft along x and drops 7 ft, a
    // straight distance of sqrt(149), about 12.2 ft. Changing either default position shifts the
    // geometry of each test that relies on it.
    std::array<double, 3> ap_xyz_ft{0, 0, 10};
    double ap_azimuth_rad = 0;
    double ap_elevation_rad = 0;
    std::string ap_antenna_name = kAntenna2G4;
    double ap_tx_power_dbm = 20;
    double ap_band = 1;
    double ap_rssi_dbm = -60;
    std::string client_floor_id = "F1";
    std::array<double, 3> client_xyz_ft{10, 0, 3};
    double client_tx_power_dbm = 16;
    double pair_id = 0;
    // Set to nullopt to build a record that has no count field at all, which differs from a count
    // of zero.
    std::optional<double> count = 1;
};

// Turns a sample into a one-element struct whose field names match the member names. Values are
// passed on unchecked, so a test can build an invalid record by changing a single member.
inline Value record(const Sample& s) {
    std::vector<Value::Field> f = {
        {"dataset_id", Value::scalar(s.dataset_id)},
        {"ap_mac_address", Value::text(s.ap_mac_address)},
        {"ap_floor_id", Value::text(s.ap_floor_id)},
        {"ap_xyz_ft", Value::row({s.ap_xyz_ft[0], s.ap_xyz_ft[1], s.ap_xyz_ft[2]})},
        {"ap_azimuth_rad", Value::scalar(s.ap_azimuth_rad)},
        {"ap_elevation_rad", Value::scalar(s.ap_elevation_rad)},
        {"ap_antenna_name", Value::text(s.ap_antenna_name)},
        {"ap_tx_power_dbm", Value::scalar(s.ap_tx_power_dbm)},
        {"ap_band", Value::scalar(s.ap_band)},
        {"ap_rssi_dbm", Value::scalar(s.ap_rssi_dbm)},
        {"client_floor_id", Value::text(s.client_floor_id)},
        {"client_xyz_ft", Value::row({s.client_xyz_ft[0], s.client_xyz_ft[1], s.client_xyz_ft[2]})},
        {"client_tx_power_dbm", Value::scalar(s.client_tx_power_dbm)},
        {"pair_id", Value::scalar(s.pair_id)},
    };
    // Tests presence, not value: a count of 0 is still written. When present, it is always the
    // last field.
    if (s.count) f.emplace_back("count", Value::scalar(*s.count));
    return Value::make_struct(std::move(f));
}

// The AP record (element form) of a sample's AP.
inline Value ap_of(const Sample& s) {
    // Field names lose the ap_ prefix used in record(), and the antenna name comes last here
    // instead of before the power. The RSSI is left out because it describes the link to a client,
    // not the AP.
    return Value::make_struct({{"mac_address", Value::text(s.ap_mac_address.c_str())},
                               {"floor_id", Value::text(s.ap_floor_id.c_str())},
                               {"xyz_ft", Value::row({s.ap_xyz_ft[0], s.ap_xyz_ft[1], s.ap_xyz_ft[2]})},
                               {"azimuth_rad", Value::scalar(s.ap_azimuth_rad)},
                               {"elevation_rad", Value::scalar(s.ap_elevation_rad)},
                               {"tx_power_dbm", Value::scalar(s.ap_tx_power_dbm)},
                               {"band", Value::scalar(s.ap_band)},
                               {"antenna_name", Value::text(s.ap_antenna_name.c_str())}});
}

// An N x 1 dataset of the samples.
inline Value dataset_of(const std::vector<Sample>& samples) {
    std::vector<Value> records;
    // Keeps the order of the samples, so row i of the dataset comes from samples[i]. Samples that
    // differ in whether count is set produce records with different field lists.
    for (const Sample& s : samples) records.push_back(record(s));
    return runtime::vertcat(std::span<const Value>(records));
}

// Replaces one field of one element.
inline Value with_field(Value dataset, std::size_t element, const char* field, Value v) {
    // Works on the by-value parameter and returns it, so use the result; calls can be nested to
    // replace several fields.
    dataset.set_field(field, std::move(v), element);
    return dataset;
}

using halqon::testing::error_of;
using halqon::testing::InputChecking;

inline std::vector<double> numbers(const Value& v) { return v.to_doubles(); }

}  // namespace halqon::survey::testing

#include "radio/antenna.hpp"

namespace halqon::survey::testing {

// The gain of a sample's AP antenna (own tilt and azimuth) toward a direction.
inline double gain_toward(const Sample& s, double azimuth_rad, double elevation_rad) {
    // The power argument is 0 dBm, so the EIRP, which is power plus gain in dB, equals the gain
    // itself. The sample's own ap_tx_power_dbm plays no part: for a 20 dBm AP, add 20 to this
    // result to get its EIRP.
    return radio::antenna_call::get_eirp(Value::scalar(s.ap_band), Value::text(s.ap_antenna_name), Value::scalar(0),
                                         Value::scalar(s.ap_azimuth_rad), Value::scalar(s.ap_elevation_rad),
                                         Value::scalar(azimuth_rad), Value::scalar(elevation_rad))
        .scalar_value();
}

// One link_info matrix of a data matrix, and one of its cells (0-based).
inline const Value& link(const Value& datamatrix, const char* matrix) {
    // The result is a reference obtained through datamatrix, so keep that value alive while using
    // it.
    return datamatrix.field("link_info").field(matrix);
}
inline double cell(const Value& datamatrix, const char* matrix, std::size_t row, std::size_t col) {
    return link(datamatrix, matrix).view<double>()(row, col);
}

}  // namespace halqon::survey::testing
