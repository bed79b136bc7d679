// The link values of data-matrix cells: 10*log10 of the client-to-AP distance
// in metres, the AP antenna's gain toward the client, the client transmit
// power (measured, or assumed where the cell holds no sample) and the path
// gain, RSSI minus client power minus antenna gain.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {

// The assumed client transmit power where a cell holds no sample.
constexpr double client_tx_power_dbm_estimate(double band) noexcept { return band == 0 ? 15 : 18; }

// Per record: the link values of the listed records (0-based), entry k for
// records[k], from each record's own positions, orientation, band, antenna,
// client power and RSSI. One antenna call per group of records that share
// antenna, band and exact tilt.
struct RecordLinks {
    std::vector<double> ten_log10_distance_m, antenna_gain_db, pathgain_db;
};
// The columns must hold kLinkFields.
RecordLinks dataset_get_distance_antenna_gain(const DatasetColumns& dataset, std::span<const std::size_t> records);

// Per data matrix, in place: recomputes ten_log10_distance_m,
// antenna_gain_db, client_tx_power_dbm and pathgain_db of every cell in the
// last client_tail_num rows (old columns) and in the last ap_tail_num columns
// (all rows) from client_info, ap_info and the stored samples. One antenna
// call per column visited with rows.
void datamatrix_get_distance_antenna_gain(runtime::Value& datamatrix, std::size_t client_tail_num,
                                          std::size_t ap_tail_num);

}  // namespace halqon::survey
