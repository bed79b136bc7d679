// The merge of one site-survey recording into dataset rows: four M x N survey
// tables (RSSI with -128 for an empty cell, client transmit power, time and
// status word of every reading slot and AP column), the status-word mask, the
// stop time, the start and stop positions of the client's straight walk and
// the request period. Element n of the template `dataset` describes the AP of
// column n.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

// One dataset element per sample that survives the stop-time cut and the
// calibration sample selection, in column-major order of the cells. No
// template element kept: the empty dataset; no sample kept: the validated
// template without elements.
runtime::Value dataset_merge_with_site_survey_tables(
    const runtime::Value& dataset, const runtime::Value& rssi_dbm, const runtime::Value& client_tx_power_dbm,
    const runtime::Value& time_elapsed_ms, const runtime::Value& status, const runtime::Value& status_implemented,
    const runtime::Value& stop_time_ms, const runtime::Value& xyz_start_ft, const runtime::Value& xyz_stop_ft,
    const runtime::Value& active_request_period_ms);

}  // namespace halqon::survey
