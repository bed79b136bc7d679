/*
 * Guards layout sizes with one shared limit and one error, which shows the radius at fault.
 */
#include "planning/layout_limits.hpp"

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {

void raise_layout_too_large(double cell_radius_max_ft) {
    runtime::raise("perimeter_get_ap_plan_impl07:system",
                   "Unexpected cell_radius_max_ft: expected a radius that lays at most 12000 APs; observed " +
                       bridge::variable_disp(runtime::Value::scalar(cell_radius_max_ft)));
}

void check_layout_size(double count, double cell_radius_max_ft) {
    // The negated test also rejects NaN, which count > kMaxLayoutAps would let through; exactly
    // 12000 still passes.
    if (!(count <= kMaxLayoutAps)) raise_layout_too_large(cell_radius_max_ft);
}

}  // namespace halqon::planning
