// The layout engine: the largest cell radius, at most the plan's bound, at which
// perimeter APs and an interior lattice reach the plan's AP count, and (unless
// only the count is asked for) the interior APs refined.
#pragma once

#include <cstddef>
#include <functional>

#include "planning/rubber_band.hpp"
#include "runtime/value.hpp"

namespace halqon::planning {

struct ApPlanLayout {
    runtime::Value ap_xy_ft;         // M x 2: interior, local-mode, monitor-mode rows; zeros when count-only
    runtime::Value is_monitor_mode;  // M x 1 double: 1 on the monitor-mode rows (all 0 when count-only)
};

// perimeter_xy_ft: the outline as the host gave it (validated here);
// ap_min_num: raised to at least 1, not rounded; cell_radius_max_ft_in: +Inf or
// NaN for no bound; plan_type_mode 0, 1 or 2; is_quick: count only.
// Whether or not input checking is on, fails before the search on a count that
// is not finite or above 10000 ("perimeter_get_ap_plan_impl04:system"), a bound
// of 0 or below ("...05"), an outline with a coordinate that is not finite or
// beyond 1e9 ft or with no area ("...06"); and before laying a trial radius that
// would lay more than 12000 APs ("...07").
ApPlanLayout perimeter_get_ap_plan_impl(const runtime::Value& perimeter_xy_ft, double ap_min_num,
                                        double cell_radius_max_ft_in, int plan_type_mode, bool is_quick,
                                        const CpuClock& cputime);
ApPlanLayout perimeter_get_ap_plan_impl(const runtime::Value& perimeter_xy_ft, double ap_min_num,
                                        double cell_radius_max_ft_in, int plan_type_mode, bool is_quick);

// The radius search alone: lay(R) lays the layout of trial radius R and gives its
// AP count. Starts at start_radius, shrinks by 1.3 while too few, then restarts
// from the last radius with too few by 1.1, 1.03 and 1.01. Returns the radius
// of the last layout, which holds at least ap_min_num APs. A search that has not
// ended after 200 trial radii fails with "perimeter_get_ap_plan_impl08:system".
double search_cell_radius(double start_radius, double ap_min_num, double cell_radius_max_ft_in,
                          const std::function<std::size_t(double)>& lay);

}  // namespace halqon::planning
