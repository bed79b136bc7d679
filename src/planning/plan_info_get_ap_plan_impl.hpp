// The planning request: how many APs each plan type needs on its own, and the
// layout of the combined plan.
#pragma once

#include <functional>

#include "runtime/value.hpp"

namespace halqon::planning {

struct ApPlanResult {
    runtime::Value num_ap_per_plan_type;  // num_plan x 1: the AP count of each entry's own quick layout
    runtime::Value ap_xy_ft;              // M x 2: the combined plan (zeros when only the counts are asked for)
    runtime::Value is_monitor_mode;       // M x 1 double
};

// What the request needs of the layout engine: the outline as the host gave
// it, the count, the radius bound, the mode and the count-only flag.
struct PlanLayout {
    runtime::Value ap_xy_ft;
    runtime::Value is_monitor_mode;
};
using LayoutEngine = std::function<PlanLayout(const runtime::Value& perimeter_xy_ft, double ap_min_num,
                                              double cell_radius_max_ft, int plan_type_mode, bool is_quick)>;

// The layout engine of this library.
PlanLayout layout_engine(const runtime::Value& perimeter_xy_ft, double ap_min_num, double cell_radius_max_ft,
                         int plan_type_mode, bool is_quick);

// Inputs in the request's order; location_accuracy_90percent_m empty means 10.
// While input_checking_enable is set, fails with the
// "plan_info_get_ap_plan_impl03..13:system" errors; errors of the antenna
// service and the layout engine pass through.
ApPlanResult plan_info_get_ap_plan_impl(const runtime::Value& ap_planning_info, const runtime::Value& perimeter_xy_ft,
                                        const runtime::Value& plan_type, const runtime::Value& coverage_safety_margin,
                                        const runtime::Value& voice_safety_margin,
                                        const runtime::Value& demand_num_users_per_ap,
                                        const runtime::Value& demand_num_users_per_floor,
                                        const runtime::Value& override_area_per_ap_ft2,
                                        const runtime::Value& location_accuracy_90percent_m,
                                        const runtime::Value& plmodel_info, const runtime::Value& is_get_num_ap_only,
                                        const LayoutEngine& engine = layout_engine);

}  // namespace halqon::planning
