// The request's link to the layout engine.
#include "planning/perimeter_get_ap_plan_impl.hpp"
#include "planning/plan_info_get_ap_plan_impl.hpp"

namespace halqon::planning {

// Runs the perimeter planner and narrows its result to the type the request side uses.
PlanLayout layout_engine(const runtime::Value& perimeter_xy_ft, double ap_min_num, double cell_radius_max_ft,
                         int plan_type_mode, bool is_quick) {
    ApPlanLayout layout =
        perimeter_get_ap_plan_impl(perimeter_xy_ft, ap_min_num, cell_radius_max_ft, plan_type_mode, is_quick);
    // Only the positions and the monitor-mode marks are handed on, moved out because layout ends
    // here.
    return {std::move(layout.ap_xy_ft), std::move(layout.is_monitor_mode)};
}

}  // namespace halqon::planning
