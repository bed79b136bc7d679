// Calibration sample selection: from the best packet quality of a recording,
// the filter that thins its samples to one per AP column and request window,
// and the window phase that centres the windows on the densest phase of the
// good samples. Every table keeps its M x N size; a dropped sample becomes an
// empty cell, and the window filters replace every time by the centre of its
// window.
#pragma once

#include "survey/survey_table.hpp"

namespace halqon::survey {

struct FilteredTables {
    SurveyTable rssi_dbm;         // thinned
    SurveyTable time_elapsed_ms;  // window centres
    SurveyTable count;            // raw readings per kept sample; 0 in empty cells
};

// Quality 4 or 5 somewhere: samples below quality 4 are emptied, then the
// window-last filter. Quality 2 or 3 at best: the weighted filter (when both
// seq_num and channel are present), then the window-max filter. Any other best
// quality fails with "calibration_convert_to_dataset12:system". A period whose
// hundredth is not a finite number above 0 fails first, with
// "dataset_merge_with_site_survey_tables_impl13:system". Tables must share one
// size (empty seq_num, is_11b, channel allowed).
FilteredTables rssi_dbm_filter_for_cal(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                       const SurveyTable& seq_num, const SurveyTable& is_11b,
                                       const SurveyTable& packet_quality, const SurveyTable& channel,
                                       double active_request_period_ms);

// The window phase in [0, T): 100 phase bins of 0.01 T, each summing
// quality + (rssi + 90) / 100 over its samples, smoothed circularly with a
// squared triangular window of 99; the windows are centred on the first bin
// of the smoothed maximum.
double rssi_dbm_get_boundary(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                             const SurveyTable& packet_quality, double active_request_period_ms);

// Window k covers boundary + (k - 1) P <= t < boundary + k P. Window 0 and the
// latest window holding a sample are emptied; in windows 1 and up each column
// keeps one sample: window-last the latest (count max(2, n)), window-max the
// strongest, the earliest on ties (count n, raised to 2 by the neighbour check).
FilteredTables rssi_dbm_filter_for_cal_by_window_last(const SurveyTable& rssi_dbm,
                                                      const SurveyTable& time_elapsed_ms,
                                                      double active_request_period_ms, double boundary_ms);
FilteredTables rssi_dbm_filter_for_cal_by_window_max(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                                     double active_request_period_ms, double boundary_ms);

// Per sequence number, samples of every column within 2000 ms of a group's
// first sample keep only the channel of the largest sum of rssi + 90 (the
// lowest channel on ties). Samples at times that are not finite join no group.
SurveyTable rssi_dbm_filter_for_cal_by_weighted_metric(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                                       const SurveyTable& seq_num, const SurveyTable& channel);

}  // namespace halqon::survey
