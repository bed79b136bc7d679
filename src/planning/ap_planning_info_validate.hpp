// The radio records of a planning request: checked while input checking is on,
// and always completed with a tilt of 0 where the records carry none.
#pragma once

#include "runtime/value.hpp"

namespace halqon::planning {

// The records as the host gave them, with the field elevation_rad = 0 set in
// elements 1 to the number of rows when they have no such field. While
// input_checking_enable is set: a non-empty Nx1 record array with exactly the
// fields band, tx_power_dbm, antenna_name, mac_data_rate_mbps and
// elevation_rad, each record checked in that order, the first failure raised
// as "plan_info_get_ap_plan_impl03:system". With checking off, a value that is
// not a record array but has rows fails with the record-array error.
runtime::Value ap_planning_info_validate(bool input_checking_enable, const runtime::Value& ap_planning_info_in);

}  // namespace halqon::planning
