// A location by the least weighted root-mean-square difference between the
// RSSIs that APs measured for a client and those their maps predict, bin by
// bin on one grid: the error surface, its least bin, and the weight that lets
// strong APs count more than weak ones.
#pragma once

#include "runtime/value.hpp"

namespace halqon::location {

// 10^((rssi + 60) / 28) element by element, of the size of rssi: 1 at -60 dBm,
// ten times as much every 28 dB stronger.
runtime::Value heatmap_get_error_weight(const runtime::Value& rssi);

// ap_rssi_dbm: a column of N measured RSSIs (N = its rows); VectorData:
// X x Y x (at least N), layer i the prediction for AP i. Returns the X x Y
// surface sqrt(sum_i w_i (layer_i - rssi_i)^2 / sum_i w_i). Fewer layers than
// N fail with the runtime's index error.
runtime::Value heaterror_compute(const runtime::Value& ap_rssi_dbm, const runtime::Value& VectorData);

struct HeaterrorFindMinResult {
    runtime::Value err_min;     // the least value, NaN passed over
    runtime::Value xy_bin_idx;  // 1x2 [row column], 1-based; 0x2 when no bin equals err_min
};

// Of the bins equal to the least value, the first (column-major) nearest to
// their median row and median column.
HeaterrorFindMinResult heaterror_find_min(const runtime::Value& Errs);

}  // namespace halqon::location
