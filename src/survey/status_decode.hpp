// The status word of a survey reading: bits 0-7 channel, 8-10 packet-quality
// code, 11 the 802.11b flag, 12-23 sequence number. status_implemented is a
// mask (1 channel, 2 quality, 4 flag, 8 sequence number) of the fields the
// recorder filled; higher mask bits and word bits are ignored.
#pragma once

#include "survey/survey_table.hpp"

namespace halqon::survey {

struct StatusFields {
    SurveyTable seq_num;         // 0..4095, or empty without mask bit 8
    SurveyTable is_11b;          // 0 or 1, or empty without mask bit 4
    SurveyTable packet_quality;  // 1..5 in every cell; 2 everywhere without mask bit 2
    SurveyTable channel;         // 0..255, or empty without mask bit 1
};

// Words are floored and split with the floored remainder, so a negative word
// decodes as its two's complement. A non-finite mask, and a non-finite word
// while any field is read, fail with
// "dataset_merge_with_site_survey_tables_impl14:system".
StatusFields status_decode(const SurveyTable& status, double status_implemented);

}  // namespace halqon::survey
