// The last steps of a recording's merge: the collapse of a point calibration,
// the client position of every cell on the walk, and the dataset rows of the
// kept cells.
#pragma once

#include <array>

#include "runtime/value.hpp"
#include "survey/survey_table.hpp"

namespace halqon::survey {

struct PointCalTables {
    SurveyTable rssi_dbm, count;
};
// When start and stop are equal in all three coordinates, each column's
// samples collapse into its earliest one: the mean of the dBm values and the
// sum of the counts. Otherwise the tables come back unchanged.
PointCalTables rssi_dbm_merge_if_point_cal(const SurveyTable& rssi_dbm, const SurveyTable& count,
                                           const std::array<double, 3>& xyz_start_ft,
                                           const std::array<double, 3>& xyz_stop_ft);

// Client positions, M x N x 3 (x of every cell, then y, then z): with
// p = t / stop_time_ms, (1 - p) start + p stop, unclamped.
struct CellPositions {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;  // column-major M x N x 3
    double at(std::size_t r, std::size_t c, std::size_t k) const noexcept { return v[r + rows * (c + cols * k)]; }
};
CellPositions time_elapsed_ms_convert_to_xyz_ft(const SurveyTable& time_elapsed_ms, double stop_time_ms,
                                                const std::array<double, 3>& xyz_start_ft,
                                                const std::array<double, 3>& xyz_stop_ft);

// One row per cell that holds a sample, in column-major order: a copy of
// template element j (dataset_ap, one element per column) with ap_rssi_dbm,
// client_xyz_ft, client_tx_power_dbm and count taken from the cell.
runtime::Value dataset_merge(const runtime::Value& dataset_ap, const SurveyTable& rssi_dbm,
                             const SurveyTable& client_tx_power_dbm, const SurveyTable& count,
                             const CellPositions& xyz_ft);

}  // namespace halqon::survey
