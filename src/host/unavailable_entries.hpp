// Stand-ins for the entry functions of subsystems not built into this library
// yet, with the signatures the request table calls. Each fails with
// "request_table02:system": the operation is not available in this build.
// Wiring a subsystem in means calling its entry function from the request
// table's adapter in place of the stand-in, and deleting the stand-in here.
#pragma once

#include "runtime/value.hpp"

namespace halqon::host::unavailable {

using runtime::Value;

// --- client location ------------------------------------------------------------
struct LcsNodeLocateResult { Value xy_ft, err_ft, start_ft, bin_ft, heatimage_location, xy_minvar_ft; };
LcsNodeLocateResult lcs_node_locate_impl(const Value& location_info, const Value& search_rectangle_ft,
                                         const Value& min_power_dbm, const Value& rails_and_regions_line_info);

}  // namespace halqon::host::unavailable
