// The gate through which AP record sets (ap_info, element form) enter the
// engine: checks while input_checking_enable is set, and always the reduction
// to the APs whose band and antenna the built-in antenna table knows.
#pragma once

#include "runtime/value.hpp"

namespace halqon::radio {

struct ApInfoValidation {
    runtime::Value ap_info_valid;  // the known records, in input order, as a column
    runtime::Value valid_idx;      // their 1-based positions, a column (0x0 in the empty shortcut)
};

// allowable_len_mode 0: any number of records (an empty set is returned as it
// is); 1: exactly one record. Fails with the "ap_info_validateNN:system"
// errors; a numeric field whose stacked values are not one row per record
// fails with "ap_info_validate12:system".
ApInfoValidation ap_info_validate(const runtime::Value& ap_info, const runtime::Value& allowable_len_mode);

}  // namespace halqon::radio
